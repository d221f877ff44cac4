-- The acquirer network ("platco" or "consorcio") a card charge was taken on: each network numbers its
-- batches on its own, so one network's batch 15 is not the other's. NULL for charges made before.
ALTER TABLE terminal_charges ADD COLUMN acquirer TEXT;
