-- Products sold by the unit out of a package.
ALTER TABLE products ADD COLUMN sells_fractioned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE products ADD COLUMN units_per_package REAL;
