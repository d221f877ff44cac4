-- Journal of card-terminal charges, written before the terminal is asked to charge.
CREATE TABLE terminal_charges (
    id TEXT PRIMARY KEY,
    client_uuid TEXT,
    provisional_number TEXT,
    provider TEXT NOT NULL,
    method_code TEXT,
    card_type TEXT NOT NULL,
    amount_bs REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'in_flight',
    outcome TEXT,
    reference TEXT,
    auth_code TEXT,
    batch TEXT,
    card_last4 TEXT,
    card_brand TEXT,
    card_bank TEXT,
    acquirer_bank TEXT,
    tx_type TEXT,
    message TEXT,
    voucher TEXT,
    raw_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_terminal_charges_unresolved ON terminal_charges (status, created_at)
    WHERE status IN ('in_flight', 'approved');
CREATE INDEX idx_terminal_charges_batch ON terminal_charges (batch, status);
