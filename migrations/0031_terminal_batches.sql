-- Every batch read and batch closing of a card terminal, with the till's totals of that moment.
CREATE TABLE terminal_batches (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    provider TEXT NOT NULL,
    acquirer TEXT NOT NULL,
    method_code TEXT,
    ok INTEGER NOT NULL,
    outcome TEXT,
    message TEXT,
    terminal TEXT,
    batch TEXT,
    credit_bs REAL,
    debit_bs REAL,
    total_bs REAL,
    credit_count INTEGER,
    debit_count INTEGER,
    verifier_code TEXT,
    system_total_bs REAL,
    system_count INTEGER,
    voucher TEXT,
    raw_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_terminal_batches_closed ON terminal_batches (provider, batch) WHERE kind = 'close' AND ok = 1;
