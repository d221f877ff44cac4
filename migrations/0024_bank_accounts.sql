-- The pharmacy's own bank accounts, destinations of transfers and mobile payments.
CREATE TABLE bank_accounts (
    id TEXT PRIMARY KEY,
    bank TEXT NOT NULL,
    sudeban_code TEXT,
    account_number TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'VES',
    account_type TEXT NOT NULL DEFAULT 'corriente',
    holder_name TEXT,
    holder_doc TEXT,
    phone TEXT,
    is_active INTEGER NOT NULL DEFAULT 1
);
