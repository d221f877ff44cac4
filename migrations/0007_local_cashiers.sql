-- Every cashier of the tenant, for signing in offline.
CREATE TABLE local_cashiers (
    id TEXT PRIMARY KEY,
    email TEXT,
    password_hash TEXT NOT NULL,
    user_json TEXT NOT NULL,
    cached_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_local_cashiers_email ON local_cashiers (email);
