-- Promotions and where they apply, for the promotions engine at the till.
CREATE TABLE promotions (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    type TEXT NOT NULL,
    value REAL NOT NULL DEFAULT 0,
    buy_quantity INTEGER,
    get_quantity INTEGER,
    min_quantity REAL NOT NULL DEFAULT 1,
    max_uses INTEGER,
    uses_count INTEGER NOT NULL DEFAULT 0,
    priority INTEGER NOT NULL DEFAULT 0,
    stackable INTEGER NOT NULL DEFAULT 0,
    effective_from TEXT NOT NULL,
    effective_to TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_promotions_active_window ON promotions (is_active, effective_from, effective_to);
CREATE INDEX idx_promotions_priority ON promotions (priority DESC);

CREATE TABLE promotion_scopes (
    id TEXT PRIMARY KEY,
    promotion_id TEXT NOT NULL REFERENCES promotions (id) ON DELETE CASCADE,
    scope_type TEXT NOT NULL,
    scope_id TEXT NOT NULL
);
CREATE INDEX idx_promotion_scopes_lookup ON promotion_scopes (scope_type, scope_id);
CREATE INDEX idx_promotion_scopes_by_promo ON promotion_scopes (promotion_id);
