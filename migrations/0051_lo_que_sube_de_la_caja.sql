-- What the till uploads to the office: charge revisions, batch and authorisation uploads, sync marks.
ALTER TABLE terminal_charges ADD COLUMN sync_rev INTEGER NOT NULL DEFAULT 1;
ALTER TABLE terminal_charges ADD COLUMN synced_rev INTEGER;

-- Every change that is not the upload mark itself raises the revision, so a change made while an
-- upload was under way is sent again. Relies on recursive triggers being off.
CREATE TRIGGER terminal_charges_cambio
AFTER UPDATE ON terminal_charges
FOR EACH ROW
WHEN NEW.synced_rev IS OLD.synced_rev
BEGIN
    UPDATE terminal_charges SET sync_rev = OLD.sync_rev + 1 WHERE rowid = NEW.rowid;
END;

ALTER TABLE terminal_batches ADD COLUMN synced_at TEXT;

CREATE TABLE local_authorizations (
    id TEXT PRIMARY KEY,
    permission TEXT,
    reason TEXT NOT NULL,
    authorized_by TEXT,
    cashier_id TEXT,
    occurred_at TEXT NOT NULL DEFAULT (datetime('now')),
    synced_at TEXT
);
CREATE INDEX idx_local_authorizations_sin_subir ON local_authorizations (occurred_at) WHERE synced_at IS NULL;

CREATE TABLE sync_marks (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
