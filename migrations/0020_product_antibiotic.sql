-- Antibiotics ask for the prescription.
ALTER TABLE products ADD COLUMN is_antibiotic INTEGER NOT NULL DEFAULT 0;
