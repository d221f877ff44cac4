-- Caps of a promotion's discount, and the settings snapshot.
ALTER TABLE promotions ADD COLUMN max_discount_amount REAL;
ALTER TABLE promotions ADD COLUMN max_discount_percent REAL;

CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
