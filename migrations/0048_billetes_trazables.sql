-- Which bill left the drawer, and which bills are uploaded.
ALTER TABLE cash_bills ADD COLUMN from_bill_id TEXT;
ALTER TABLE cash_bills ADD COLUMN synced_at TEXT;
CREATE INDEX idx_cash_bills_pendientes ON cash_bills (synced_at) WHERE synced_at IS NULL;
CREATE INDEX idx_cash_bills_salida ON cash_bills (from_bill_id);
