-- Credit limit and debt of a customer; existing customers get no credit until the next download.
ALTER TABLE customers ADD COLUMN credit_limit_usd REAL NOT NULL DEFAULT 0;
ALTER TABLE customers ADD COLUMN outstanding_balance_usd REAL;
