-- Fiscal notes already printed whose registration on the server is still owed.
CREATE TABLE pending_note_registrations (
    client_uuid TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    note_id TEXT,
    document_number TEXT,
    payload_json TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    sync_attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at TEXT
);
CREATE INDEX idx_pending_note_regs_status ON pending_note_registrations (sync_status, created_at);
