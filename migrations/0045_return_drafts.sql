-- A return abandoned after its card charge was voided.
CREATE TABLE return_drafts (
    ticket_id TEXT PRIMARY KEY,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
