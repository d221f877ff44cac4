-- What documents made offline print about the branch.
ALTER TABLE local_branches ADD COLUMN address TEXT;
ALTER TABLE local_branches ADD COLUMN phone TEXT;
ALTER TABLE local_branches ADD COLUMN email TEXT;
ALTER TABLE local_branches ADD COLUMN logo_base64 TEXT;
ALTER TABLE local_branches ADD COLUMN stamp_base64 TEXT;
