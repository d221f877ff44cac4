-- The next lot download is a complete one, restoring lots lost to earlier catalogue writes.
DELETE FROM sync_marks WHERE key LIKE 'delta:lots:%';
