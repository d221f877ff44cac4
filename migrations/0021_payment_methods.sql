-- The tenant's payment methods.
CREATE TABLE payment_methods (
    id TEXT PRIMARY KEY,
    code TEXT NOT NULL,
    label TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'VES',
    kind TEXT NOT NULL DEFAULT 'otro',
    applies_igtf INTEGER NOT NULL DEFAULT 0,
    requires_reference INTEGER NOT NULL DEFAULT 0,
    requires_card_last4 INTEGER NOT NULL DEFAULT 0,
    icon TEXT,
    sort_order INTEGER NOT NULL DEFAULT 100,
    is_active INTEGER NOT NULL DEFAULT 1,
    is_system INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX ux_payment_methods_code ON payment_methods (code);
