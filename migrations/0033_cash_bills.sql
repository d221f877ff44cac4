-- Foreign-currency banknotes in and out of the drawer, one row per bill.
CREATE TABLE cash_bills (
    id TEXT PRIMARY KEY,
    cash_session_id TEXT,
    client_uuid TEXT,
    provisional_number TEXT,
    customer_doc TEXT,
    customer_name TEXT,
    currency TEXT NOT NULL,
    denomination REAL NOT NULL,
    serial TEXT,
    direction TEXT NOT NULL,
    reason TEXT NOT NULL,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_cash_bills_session ON cash_bills (cash_session_id, currency, denomination);
CREATE INDEX idx_cash_bills_serial ON cash_bills (serial) WHERE serial IS NOT NULL;
