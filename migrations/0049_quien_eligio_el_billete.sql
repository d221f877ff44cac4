-- Who chose the bill that left: cajero, sistema or cierre.
ALTER TABLE cash_bills ADD COLUMN chosen_by TEXT;
