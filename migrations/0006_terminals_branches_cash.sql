-- Branches, tills, the till's cash session and the queue of cash operations made offline.
CREATE TABLE local_branches (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    rif TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE local_terminals (
    id TEXT PRIMARY KEY,
    branch_id TEXT NOT NULL,
    code TEXT NOT NULL,
    name TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_local_terminals_branch ON local_terminals (branch_id);

CREATE TABLE local_cash_sessions (
    id TEXT PRIMARY KEY,
    terminal_id TEXT NOT NULL UNIQUE,
    branch_id TEXT NOT NULL,
    status TEXT NOT NULL,
    opened_at TEXT NOT NULL,
    closed_at TEXT,
    opening_amount_usd REAL NOT NULL DEFAULT 0,
    opening_amount_bs REAL NOT NULL DEFAULT 0,
    closing_declared_usd REAL,
    closing_declared_bs REAL,
    payload_json TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'synced',
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE pending_cash_ops (
    client_uuid TEXT PRIMARY KEY,
    op_type TEXT NOT NULL,
    terminal_id TEXT NOT NULL,
    branch_id TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    local_session_id TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    sync_attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at TEXT
);
CREATE INDEX idx_pending_cash_ops_status ON pending_cash_ops (sync_status, created_at);
