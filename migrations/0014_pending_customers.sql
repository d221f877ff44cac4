-- Customers created offline, uploaded before the tickets that name them.
CREATE TABLE pending_customers (
    id TEXT PRIMARY KEY,
    payload_json TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_pending_customers_status ON pending_customers (sync_status, created_at);
