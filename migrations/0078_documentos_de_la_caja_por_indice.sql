-- The till's own documents found through indexes instead of by reading every payload: a busy till keeps
-- a year of them. Each expression is the one its statement uses; a payload that is not JSON reads as NULL.
-- The upload queue holds only what has not gone up, and is read whole.

-- A sale by number: the server's, the provisional one (in any letter case) and the fiscal one (without
-- its leading zeros).
CREATE INDEX idx_local_sale_tickets_number ON local_sale_tickets (ticket_number);
CREATE INDEX idx_local_sale_tickets_provisional_any_case ON local_sale_tickets (provisional_number COLLATE NOCASE);
CREATE INDEX idx_local_sale_tickets_fiscal_digits ON local_sale_tickets (
    ltrim(trim(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.fiscalDocumentNumber')), '0'));

-- A sale by the ids its payload carries, and the returns that refer to it.
CREATE INDEX idx_local_sale_tickets_payload_id ON local_sale_tickets (json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.id'));
CREATE INDEX idx_local_sale_tickets_payload_client ON local_sale_tickets (json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.clientUuid'));
CREATE INDEX idx_local_sale_tickets_return_of_ticket ON local_sale_tickets (
    CAST(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.referenceTicketId') AS TEXT));
CREATE INDEX idx_local_sale_tickets_return_of_client ON local_sale_tickets (
    CAST(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.referenceClientUuid') AS TEXT));

-- The documents of a shift, named by the row or by the payload.
CREATE INDEX idx_local_sale_tickets_session ON local_sale_tickets (cash_session_id);
CREATE INDEX idx_local_sale_tickets_payload_session ON local_sale_tickets (
    CAST(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.cashSessionId') AS TEXT));

-- The documents of a period: the latest of their times as text (fiscal date, creation as the till and as
-- the row wrote it), and whether one of them does not begin with a date (such a document is always read).
CREATE INDEX idx_local_sale_tickets_latest_time ON local_sale_tickets (
    max(coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.fiscalDocumentDate'), ''), coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.clientCreatedAt'), ''),
        coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.createdAt'), ''), created_at));
CREATE INDEX idx_local_sale_tickets_odd_time ON local_sale_tickets ((
    coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.fiscalDocumentDate'), '0000-00-00') NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
    OR coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.clientCreatedAt'), '0000-00-00') NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
    OR coalesce(json_extract(CASE WHEN json_valid(payload_json) THEN payload_json END, '$.createdAt'), '0000-00-00') NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'
    OR created_at NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'));
