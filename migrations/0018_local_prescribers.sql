-- Prescribers, to find the doctor offline by name, MPPS number or identity number.
CREATE TABLE prescribers (
    id TEXT PRIMARY KEY,
    full_name TEXT NOT NULL,
    mpps_number TEXT,
    national_id TEXT,
    specialty TEXT
);
CREATE INDEX idx_prescribers_name ON prescribers (full_name);
CREATE INDEX idx_prescribers_mpps ON prescribers (mpps_number);
CREATE INDEX idx_prescribers_cedula ON prescribers (national_id);
