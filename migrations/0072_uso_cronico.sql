-- Chronic-use products and their usual daily dose.
ALTER TABLE products ADD COLUMN is_chronic_use INTEGER NOT NULL DEFAULT 0;
ALTER TABLE products ADD COLUMN daily_dose REAL;
