-- The customer's default discount.
ALTER TABLE customers ADD COLUMN default_discount_percent REAL;
