-- Days until a credit sale falls due.
ALTER TABLE customers ADD COLUMN credit_days INTEGER NOT NULL DEFAULT 30;
