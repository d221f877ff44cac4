-- Quotes this till has already honoured, one row per sale.
CREATE TABLE local_quote_uses (
    sale_client_uuid TEXT PRIMARY KEY,
    quote_id TEXT NOT NULL,
    quote_number TEXT,
    sale_number TEXT,
    used_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_local_quote_uses_quote ON local_quote_uses (quote_id);
CREATE INDEX idx_local_quote_uses_number ON local_quote_uses (quote_number);
