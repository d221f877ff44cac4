-- Additional fields a payment method asks for, as a JSON list.
ALTER TABLE payment_methods ADD COLUMN custom_fields TEXT NOT NULL DEFAULT '[]';
