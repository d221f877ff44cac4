-- Catalogue conditions recorded for the customer, and the refill-reminder opt-out.
ALTER TABLE customers ADD COLUMN conditions_json TEXT;
ALTER TABLE customers ADD COLUMN refill_reminders_opt_out INTEGER NOT NULL DEFAULT 0;
