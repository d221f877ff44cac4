-- How promotions combine, their days and hours, and the category trees of category scopes.
ALTER TABLE promotions ADD COLUMN discount_mode TEXT;
ALTER TABLE promotions ADD COLUMN days_of_week TEXT;
ALTER TABLE promotions ADD COLUMN hour_from TEXT;
ALTER TABLE promotions ADD COLUMN hour_to TEXT;
ALTER TABLE promotion_scopes ADD COLUMN category_ids TEXT;
