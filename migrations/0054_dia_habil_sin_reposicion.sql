-- Bank holidays; only BCV and manual rates remain; the till charges the published price.
CREATE TABLE bank_holidays (
    date TEXT PRIMARY KEY,
    name TEXT NOT NULL
);

DELETE FROM exchange_rates WHERE source NOT IN ('BCV', 'manual');

ALTER TABLE products DROP COLUMN effective_price_usd;
ALTER TABLE products DROP COLUMN revaluation_factor;
