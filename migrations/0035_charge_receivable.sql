-- The debt payment a charge backs, when it backs one instead of a sale.
ALTER TABLE terminal_charges ADD COLUMN receivable_ref TEXT;
