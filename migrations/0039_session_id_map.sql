-- Offline session ids and the server's, kept after the session closes.
CREATE TABLE session_id_map (
    local_id TEXT PRIMARY KEY,
    backend_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
