-- The ticket printer no longer issues invoices: its journal rows and what it needed go.
-- A half-finished one would block the day's closing with no method left to resolve it.
DELETE FROM pending_emissions WHERE method_key = 'thermal_receipt';
DROP INDEX ux_pending_emissions_numero_reservado;
ALTER TABLE pending_emissions DROP COLUMN numero_reservado;
DROP TABLE factura_termica_contador;
ALTER TABLE terminal_local_counter DROP COLUMN invoice_series;
