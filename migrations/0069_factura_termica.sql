-- Invoice series of the ticket printer and its counters.
ALTER TABLE terminal_local_counter ADD COLUMN invoice_series TEXT;

CREATE TABLE factura_termica_contador (
    terminal_id TEXT,
    tipo TEXT,
    ultimo INTEGER DEFAULT 0,
    PRIMARY KEY (terminal_id, tipo)
);
