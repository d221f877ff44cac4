-- Accent-free, upper-case search text of the prescribers.
ALTER TABLE prescribers ADD COLUMN search_text TEXT;
