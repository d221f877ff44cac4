-- Catalogue, rates, customers, prescriptions, lots and the sales upload queue.
PRAGMA foreign_keys = ON;

CREATE TABLE products (
    id TEXT PRIMARY KEY,
    ean TEXT,
    internal_code TEXT,
    description TEXT NOT NULL,
    short_name TEXT,
    category_id TEXT,
    category_name TEXT,
    brand_id TEXT,
    brand_name TEXT,
    presentation TEXT,
    tax_type TEXT NOT NULL DEFAULT 'general',
    pmvp REAL,
    requires_recipe INTEGER NOT NULL DEFAULT 0,
    is_controlled INTEGER NOT NULL DEFAULT 0,
    unit_of_measure TEXT NOT NULL DEFAULT 'UND',
    is_active INTEGER NOT NULL DEFAULT 1,
    current_price_usd REAL,
    effective_price_usd REAL,
    revaluation_factor REAL,
    total_stock REAL NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_products_search ON products (description, short_name, internal_code);
CREATE INDEX idx_products_active ON products (is_active) WHERE is_active = 1;

CREATE TABLE product_barcodes (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    barcode TEXT NOT NULL,
    is_primary INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_barcodes_lookup ON product_barcodes (barcode);

CREATE TABLE exchange_rates (
    id TEXT PRIMARY KEY,
    currency_from TEXT NOT NULL,
    currency_to TEXT NOT NULL,
    source TEXT NOT NULL,
    rate REAL NOT NULL,
    effective_date TEXT NOT NULL,
    is_overridden INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE UNIQUE INDEX ux_exchange_rates_latest ON exchange_rates (currency_from, currency_to, source);

CREATE TABLE customers (
    id TEXT PRIMARY KEY,
    full_name TEXT NOT NULL,
    document TEXT,
    doc_type TEXT,
    phone TEXT,
    email TEXT,
    address TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_customers_doc ON customers (document);

CREATE TABLE prescriptions (
    id TEXT PRIMARY KEY,
    customer_id TEXT REFERENCES customers (id),
    prescriber_name TEXT,
    prescriber_id TEXT,
    issued_at TEXT,
    expires_at TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    notes TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE prescription_items (
    id TEXT PRIMARY KEY,
    prescription_id TEXT NOT NULL REFERENCES prescriptions (id) ON DELETE CASCADE,
    product_id TEXT NOT NULL,
    quantity_prescribed REAL NOT NULL,
    quantity_dispensed REAL NOT NULL DEFAULT 0,
    notes TEXT
);
CREATE INDEX idx_prescription_items_presc ON prescription_items (prescription_id);

CREATE TABLE inventory_lots (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    branch_id TEXT NOT NULL,
    lot_number TEXT,
    expiration_date TEXT,
    quantity_available REAL NOT NULL DEFAULT 0,
    sale_price REAL,
    status TEXT NOT NULL DEFAULT 'available',
    expiry_signal TEXT
);
CREATE INDEX idx_lots_fefo ON inventory_lots (product_id, branch_id, expiration_date);

CREATE TABLE sync_metadata (
    table_name TEXT PRIMARY KEY,
    last_pulled_at TEXT NOT NULL,
    row_count INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE pending_tickets (
    client_uuid TEXT PRIMARY KEY,
    cash_session_id TEXT NOT NULL,
    terminal_id TEXT NOT NULL,
    branch_id TEXT NOT NULL,
    customer_id TEXT,
    exchange_rate_usd_bs REAL NOT NULL,
    payload_json TEXT NOT NULL,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    sync_attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at TEXT
);
CREATE INDEX idx_pending_status ON pending_tickets (sync_status, created_at);
