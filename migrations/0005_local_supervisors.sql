-- Supervisors, so that a PIN can be checked offline.
CREATE TABLE local_supervisors (
    id TEXT PRIMARY KEY,
    full_name TEXT NOT NULL,
    pin_hash TEXT NOT NULL,
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);
