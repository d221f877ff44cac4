-- Sales parked at this till.
CREATE TABLE local_suspended_tickets (
    id TEXT PRIMARY KEY,
    terminal_id TEXT NOT NULL,
    branch_id TEXT NOT NULL,
    doc_ref TEXT NOT NULL,
    ref_compact TEXT NOT NULL,
    customer_doc TEXT,
    customer_name TEXT,
    cashier_name TEXT,
    item_count REAL NOT NULL DEFAULT 0,
    total_usd REAL NOT NULL DEFAULT 0,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_suspended_terminal ON local_suspended_tickets (terminal_id, created_at);
CREATE INDEX idx_suspended_ref ON local_suspended_tickets (ref_compact);
