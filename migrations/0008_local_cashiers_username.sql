-- Signing in by user name as well as by e-mail; older rows hold '' until the next download.
ALTER TABLE local_cashiers ADD COLUMN username TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_local_cashiers_username ON local_cashiers (username);
