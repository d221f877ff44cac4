-- The card terminal behind a ledger row.
ALTER TABLE cash_ledger ADD COLUMN pos_terminal_code TEXT;
ALTER TABLE cash_ledger ADD COLUMN card_type TEXT;
