-- Prescriptions created offline, uploaded before the tickets that dispense them.
CREATE TABLE pending_prescriptions (
    id TEXT PRIMARY KEY,
    payload_json TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_pending_prescriptions_status ON pending_prescriptions (sync_status, created_at);
