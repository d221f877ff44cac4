-- Future prices of the branch, switched to by the till when their time comes.
CREATE TABLE scheduled_prices (
    product_id TEXT NOT NULL,
    effective_from TEXT NOT NULL,
    price_usd REAL NOT NULL,
    PRIMARY KEY (product_id, effective_from)
);
CREATE INDEX ix_scheduled_prices_desde ON scheduled_prices (effective_from);
