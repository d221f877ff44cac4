-- Balance in the customer's favour.
ALTER TABLE customers ADD COLUMN store_credit_usd REAL NOT NULL DEFAULT 0;
