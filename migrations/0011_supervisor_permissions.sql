-- What each supervisor may authorise offline; older rows authorise nothing until the next download.
ALTER TABLE local_supervisors ADD COLUMN permissions_json TEXT NOT NULL DEFAULT '[]';
