-- Prescriptions typed in at the till, customer types and the indexes of the offline lookups.
ALTER TABLE prescriptions RENAME COLUMN prescriber_name TO doctor_name;
ALTER TABLE prescriptions RENAME COLUMN prescriber_id TO doctor_id_number;
ALTER TABLE prescriptions ADD COLUMN prescription_number TEXT;
ALTER TABLE prescriptions ADD COLUMN created_at TEXT;

ALTER TABLE prescription_items ADD COLUMN posology TEXT;
ALTER TABLE prescription_items ADD COLUMN product_description TEXT;
ALTER TABLE prescription_items ADD COLUMN product_short_name TEXT;

ALTER TABLE customers ADD COLUMN customer_type TEXT NOT NULL DEFAULT 'retail';

CREATE INDEX idx_prescriptions_customer ON prescriptions (customer_id, status);
CREATE INDEX idx_prescription_items_product ON prescription_items (product_id);
CREATE INDEX idx_customers_doc_lookup ON customers (doc_type, document);
