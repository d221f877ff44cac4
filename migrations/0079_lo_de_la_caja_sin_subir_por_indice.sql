-- The card charges and terminal batches not yet gone up found without reading a year of them: the pending
-- queue and its badge ask for them often. Each condition is the one its statement uses.
CREATE INDEX idx_terminal_charges_sin_subir ON terminal_charges (created_at) WHERE synced_rev IS NULL OR synced_rev < sync_rev;
CREATE INDEX idx_terminal_batches_sin_subir ON terminal_batches (created_at) WHERE synced_at IS NULL;
