-- Bills handed from one shift to the next.
ALTER TABLE cash_bills ADD COLUMN destination TEXT;
ALTER TABLE cash_bills ADD COLUMN terminal_id TEXT;
CREATE INDEX idx_cash_bills_fondo ON cash_bills (terminal_id, created_at) WHERE destination = 'fondo';
