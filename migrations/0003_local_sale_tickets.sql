-- Recent tickets kept at the till for lookups, reprints and returns without a connection.
CREATE TABLE local_sale_tickets (
    id TEXT PRIMARY KEY,
    ticket_number INTEGER NOT NULL,
    terminal_id TEXT NOT NULL,
    branch_id TEXT NOT NULL,
    cash_session_id TEXT NOT NULL,
    customer_id TEXT,
    status TEXT NOT NULL,
    type TEXT NOT NULL,
    total_usd REAL NOT NULL,
    exchange_rate_usd_bs REAL NOT NULL,
    created_at TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX ux_local_sale_tickets_lookup ON local_sale_tickets (terminal_id, ticket_number);
CREATE INDEX idx_local_sale_tickets_created ON local_sale_tickets (created_at DESC);
