-- The card terminal behind a server movement.
ALTER TABLE server_cash_movements ADD COLUMN pos_terminal_code TEXT;
ALTER TABLE server_cash_movements ADD COLUMN card_type TEXT;
