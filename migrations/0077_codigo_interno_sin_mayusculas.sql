-- A scanned internal code is found in any letter case without reading the whole catalogue, now that
-- the scanner's lookup no longer holds the catalogue in memory on the till's thread.
CREATE INDEX idx_products_internal_code ON products (upper(internal_code));
