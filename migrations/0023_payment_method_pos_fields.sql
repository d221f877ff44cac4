-- Destination account and card-terminal data of a payment method.
ALTER TABLE payment_methods ADD COLUMN bank_account_id TEXT;
ALTER TABLE payment_methods ADD COLUMN acquiring_bank TEXT;
ALTER TABLE payment_methods ADD COLUMN pos_provider TEXT;
ALTER TABLE payment_methods ADD COLUMN affiliation_number TEXT;
ALTER TABLE payment_methods ADD COLUMN terminal_serial TEXT;
ALTER TABLE payment_methods ADD COLUMN commission_debit REAL NOT NULL DEFAULT 0;
ALTER TABLE payment_methods ADD COLUMN commission_credit REAL NOT NULL DEFAULT 0;
