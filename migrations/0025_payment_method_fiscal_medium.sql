-- The fiscal printer's payment medium of a method (null: chosen by code or kind).
ALTER TABLE payment_methods ADD COLUMN fiscal_medium INTEGER;
