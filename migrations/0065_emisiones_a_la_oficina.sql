-- The version of an emission row already reported to the office.
ALTER TABLE pending_emissions ADD COLUMN subida_rev TEXT;
