-- The till's own drawer ledger and the server's snapshot of the session's movements.
CREATE TABLE cash_ledger (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    payment_method TEXT NOT NULL,
    amount_usd REAL NOT NULL,
    amount_bs REAL NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_cash_ledger_session ON cash_ledger (session_id);

CREATE TABLE server_cash_movements (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    type TEXT NOT NULL,
    payment_method TEXT NOT NULL,
    amount_usd REAL NOT NULL,
    amount_bs REAL NOT NULL,
    reference_type TEXT,
    reference_id TEXT,
    client_uuid TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_server_cash_movements_session ON server_cash_movements (session_id);

-- The ledger takes over the movements still queued. A payload that is not valid JSON reads as an
-- empty one: json_extract would otherwise fail this step on every start and the database would
-- never open again.
INSERT OR IGNORE INTO cash_ledger (id, session_id, kind, payment_method, amount_usd, amount_bs, created_at)
SELECT
    client_uuid,
    local_session_id,
    CASE
        WHEN op_type = 'receivable_payment' THEN 'receivable_payment'
        ELSE COALESCE(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.type') END, 'deposit')
    END,
    COALESCE(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.paymentMethod') END, 'OTRO'),
    COALESCE(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.amountUsd') END, 0),
    COALESCE(CASE WHEN json_valid(payload_json) THEN json_extract(payload_json, '$.amountBs') END, 0),
    created_at
FROM pending_cash_ops
WHERE op_type IN ('movement', 'receivable_payment');
