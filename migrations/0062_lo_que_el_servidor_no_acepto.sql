-- Why and when the office refused the last upload of a journal row.
ALTER TABLE cash_bills ADD COLUMN sync_error TEXT;
ALTER TABLE cash_bills ADD COLUMN sync_error_at TEXT;
ALTER TABLE terminal_charges ADD COLUMN sync_error TEXT;
ALTER TABLE terminal_charges ADD COLUMN sync_error_at TEXT;
ALTER TABLE terminal_batches ADD COLUMN sync_error TEXT;
ALTER TABLE terminal_batches ADD COLUMN sync_error_at TEXT;
ALTER TABLE local_authorizations ADD COLUMN sync_error TEXT;
ALTER TABLE local_authorizations ADD COLUMN sync_error_at TEXT;
