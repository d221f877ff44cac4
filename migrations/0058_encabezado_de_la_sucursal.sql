-- Registered name and city of the branch for the receipt header.
ALTER TABLE local_branches ADD COLUMN legal_name TEXT;
ALTER TABLE local_branches ADD COLUMN city_state TEXT;
