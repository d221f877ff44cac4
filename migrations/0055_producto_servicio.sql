-- Services are sold without stock or lots.
ALTER TABLE products ADD COLUMN product_type TEXT;
