-- The software that drives the method's card terminal (empty: not integrated).
ALTER TABLE payment_methods ADD COLUMN pos_driver TEXT;
