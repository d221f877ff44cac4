-- The till's series from the server (null: derived from the terminal code).
ALTER TABLE terminal_local_counter ADD COLUMN series INTEGER;
