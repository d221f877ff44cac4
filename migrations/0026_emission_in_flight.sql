-- What recovery needs to find a document the printer printed without answering.
ALTER TABLE pending_emissions ADD COLUMN counter_before INTEGER;
ALTER TABLE pending_emissions ADD COLUMN counter_kind TEXT;
ALTER TABLE pending_emissions ADD COLUMN machine_serial TEXT;
ALTER TABLE pending_emissions ADD COLUMN sale_payload_json TEXT;
CREATE INDEX idx_pending_emissions_in_flight ON pending_emissions (status) WHERE status IN ('in_flight', 'orphan');
