-- The barcodes of a product, found without reading every barcode: every product row the till shows
-- carries its barcodes, and deleting a product cascades to them.
CREATE INDEX idx_barcodes_product ON product_barcodes (product_id);
