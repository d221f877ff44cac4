-- Clinical data of the catalogue.
ALTER TABLE products ADD COLUMN active_ingredients TEXT;
ALTER TABLE products ADD COLUMN therapeutic_uses TEXT;
ALTER TABLE products ADD COLUMN atc_code TEXT;
