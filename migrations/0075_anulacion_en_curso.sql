-- A void is journalled before the terminal is asked: 'in_flight' (or 'in_flight_return' when the money goes back
-- for a return) until the answer is known. After a stop it waits for the cashier to read the terminal's voucher;
-- it is never sent again, nor taken as done, on a guess.
ALTER TABLE terminal_charges ADD COLUMN void_state TEXT;
ALTER TABLE terminal_charges ADD COLUMN void_started_at TEXT;
CREATE INDEX idx_terminal_charges_void_state ON terminal_charges (void_state) WHERE void_state IS NOT NULL;

-- A return used to mark its charge as going back before asking the terminal: a mark on a charge that never
-- became "voided" is such a void whose answer was lost.
UPDATE terminal_charges SET void_state = 'in_flight_return', void_started_at = updated_at
    WHERE awaiting_return = 1 AND status <> 'voided';
