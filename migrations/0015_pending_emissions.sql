-- Journal of fiscal emissions.
CREATE TABLE pending_emissions (
    client_uuid TEXT PRIMARY KEY,
    ticket_client_uuid TEXT NOT NULL,
    method_key TEXT NOT NULL,
    port TEXT,
    commands_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    document_number TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_pending_emissions_status ON pending_emissions (status, created_at);
