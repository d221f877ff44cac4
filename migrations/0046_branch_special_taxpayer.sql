-- Only a branch that is a special taxpayer charges IGTF.
ALTER TABLE local_branches ADD COLUMN is_withholding_agent INTEGER NOT NULL DEFAULT 0;
