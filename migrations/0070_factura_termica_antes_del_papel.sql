-- The number reserved for a ticket-printer invoice before it is printed.
ALTER TABLE pending_emissions ADD COLUMN numero_reservado INTEGER;
CREATE UNIQUE INDEX ux_pending_emissions_numero_reservado
    ON pending_emissions (method_key, machine_serial, counter_kind, numero_reservado)
    WHERE numero_reservado IS NOT NULL;
