#pragma once

// What the statements over local_sale_tickets read from a document's payload, written as the indexes of
// migration 0101 hold them: SQLite uses an index on an expression only for that same expression. A
// payload that is not JSON reads as NULL (json_extract would fail on it).

#define TALMIR_PAYLOAD "CASE WHEN json_valid(payload_json) THEN payload_json END"
#define TALMIR_PAYLOAD_FIELD(path) "json_extract(" TALMIR_PAYLOAD ", '$." path "')"
#define TALMIR_PAYLOAD_TEXT(path) "CAST(" TALMIR_PAYLOAD_FIELD(path) " AS TEXT)"

#define TALMIR_FISCAL_NUMBER TALMIR_PAYLOAD_FIELD("fiscalDocumentNumber")
#define TALMIR_FISCAL_DIGITS "ltrim(trim(" TALMIR_FISCAL_NUMBER "), '0')"

// The latest of a document's times as text, and whether one of them does not begin with a date.
#define TALMIR_DATE_PATTERN "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'"
#define TALMIR_LATEST_TIME                                                                                             \
    "max(coalesce(" TALMIR_PAYLOAD_FIELD("fiscalDocumentDate") ", ''), coalesce(" TALMIR_PAYLOAD_FIELD(                \
        "clientCreatedAt") ", ''), coalesce(" TALMIR_PAYLOAD_FIELD("createdAt") ", ''), created_at)"
#define TALMIR_ODD_TIME                                                                                                \
    "(coalesce(" TALMIR_PAYLOAD_FIELD(                                                                                 \
        "fiscalDocumentDate") ", '0000-00-00') NOT GLOB " TALMIR_DATE_PATTERN                                          \
                              " OR coalesce(" TALMIR_PAYLOAD_FIELD(                                                    \
                                  "clientCreatedAt") ", '0000-00-00') NOT GLOB " TALMIR_DATE_PATTERN                   \
                                                     " OR coalesce(" TALMIR_PAYLOAD_FIELD(                             \
                                                         "createdAt") ", '0000-00-00') NOT GLOB " TALMIR_DATE_PATTERN  \
                                                                      " OR created_at NOT GLOB " TALMIR_DATE_PATTERN   \
                                                                      ")"
