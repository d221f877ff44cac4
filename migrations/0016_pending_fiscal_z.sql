-- Z closings waiting to be uploaded; the id (serial:number) keeps a Z from being queued twice.
CREATE TABLE pending_fiscal_z (
    id TEXT PRIMARY KEY,
    payload_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_pending_fiscal_z_status ON pending_fiscal_z (status, created_at);
