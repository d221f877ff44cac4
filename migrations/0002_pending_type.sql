-- A queued ticket is a sale or a return.
ALTER TABLE pending_tickets ADD COLUMN type TEXT NOT NULL DEFAULT 'sale';
CREATE INDEX idx_pending_type ON pending_tickets (type, sync_status);
