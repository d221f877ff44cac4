-- Accent-free, upper-case search text of the catalogue.
ALTER TABLE products ADD COLUMN search_text TEXT;
CREATE INDEX idx_products_search_text ON products (search_text);
