// What the till answers from its own records, as they pile up: a year of days at a busy till (100,000
// sales and returns in the cache of recent documents, their emission journal rows, card charges, bills,
// drawer ledger entries, the server's snapshot of each shift's movements, a Z a day, note registrations
// and authorisations), every day closed but today's, whose shift is open with some sales still queued.
// Each answer is timed at that size and, as the baseline in the same run, with only the last 30 days kept;
// the ratio says whether its cost grows with the days already closed. The answers:
//
//   x_report        the offline X report of the open shift: the drawer's own account
//   closing         what the closing shows before the count: the X report's expected cash, the shift's
//                   bills and the drawer's stock, and the conditions that stop a closing
//   pre_z           the pre-Z summary built at the station
//   pending_queue   the nine lists of the pending-queue viewer, merged
//   sale_lookup     the sale look-up by number without a connection (ticket, provisional and fiscal number)
//
// One plain line per answer for scripts:
//
//     history figure=<name> tickets=N p50_ms=… p99_ms=… baseline_tickets=N baseline_p50_ms=… ratio=…
//
//     build-rel/bin/till_bench_till_history            # 100,000 tickets over 365 days
//     build-rel/bin/till_bench_till_history 20000 200  # tickets, days
#include "temp_database.h"

#include "cash/closing_preconditions.h"
#include "data/banknotes_repository.h"
#include "data/cash_repository.h"
#include "data/offline_drawer_documents.h"
#include "data/tickets_repository.h"
#include "fiscal/pre_z_summary.h"
#include "platform/clock.h"
#include "sync/pending_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// Timed runs per answer, on top of one untimed run. An odd count gives figuresOf a true middle
// sample.
constexpr int kSamples = 15;
const QString kTerminal = u"t-0001"_s;
const QString kBranch = u"b-0001"_s;
const QString kSerial = u"Z1A1234567"_s;
// Bolívares per dollar. One rate serves the whole history, so a total in bolívares is the dollar
// total times 40.
constexpr double kRate = 40.0;

// Builds a repeatable id from a record kind and a counter: uuid("000051e0", 42) gives
// 000051e0-0000-4000-8000-000000000042. The prefix keeps kinds apart, and the shared counter links
// them: the emission, card charge and bill of sale n all name uuid("000051e0", n) without any
// look-up. The kind must be eight hexadecimal digits to keep the shape of a UUID.
QString uuid(const char* kind, qint64 n)
{
    return u"%1-0000-4000-8000-%2"_s.arg(QLatin1String(kind)).arg(n, 12, 10, QLatin1Char('0'));
}

QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The instant of a day (0: the first of the year) at a minute past the opening.
QDateTime at(const QDate& first, int day, int minute)
{
    // The opening is at 12:00 UTC, so minute 600 is 22:00 and minute 720 is the midnight that ends
    // the day.
    return QDateTime(first.addDays(day), QTime(12, 0), QTimeZone::utc()).addSecs(qint64(minute) * 60);
}

// The form of SQLite's own datetime(), with a space and no zone. Some columns filled below take
// Clock::isoText instead, such as local_sale_tickets.created_at; each column must keep to one
// form, because dates held as text are compared character by character.
QString sqliteText(const QDateTime& moment)
{
    return moment.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

// What fill() wrote and measure() must know to ask about it: the size reached, the open shift and
// the moment the till believes it is.
struct History
{
    int days = 0;
    // Documents really written, days times perDay. The division in measure() drops the remainder,
    // so 100,000 over 365 days becomes 273 a day and 99,645 in all.
    qint64 tickets = 0;
    QString openSession; // today's, as the server knows it
    QString openLocalSession; // the id the till opened it under, offline
    // 22:00 UTC of the last day, given to the ManualClock so that the open shift belongs to today
    // whatever the real date is.
    QDateTime now;
};

// A sale as the till keeps it: payments (cash in dollars and bolívares, card, mobile payment), the
// fiscal breakdown, the fiscal document, the change; some lines.
QJsonObject salePayload(qint64 n, const QString& session, const QDateTime& created, qint64 fiscalNumber, bool isReturn)
{
    // Totals run from 3.00 to 75.00 dollars and repeat every 97 documents, so a given n gets the
    // same amounts in every run and at both history sizes.
    const double totalUsd = 3.0 + double(n % 97) * 0.75;
    const double totalBs = totalUsd * kRate;
    QJsonArray payments;
    // The payment method follows n % 4, and fill() relies on the same remainders: 0 adds a
    // banknote and 2 adds a card charge. Change them together, or payloads and journals stop
    // agreeing.
    switch (n % 4) {
    case 0:
        // The customer hands over one dollar more than the total; the matching change of 40
        // bolívares is added to the payload further down.
        payments.append(QJsonObject {
            { u"paymentMethod"_s, u"EFECTIVO_USD"_s }, { u"amountUsd"_s, totalUsd + 1 }, { u"amountBs"_s, 0 } });
        break;
    case 1:
        payments.append(QJsonObject {
            { u"paymentMethod"_s, u"EFECTIVO_BS"_s }, { u"amountUsd"_s, totalUsd }, { u"amountBs"_s, totalBs } });
        break;
    case 2:
        payments.append(QJsonObject { { u"paymentMethod"_s, u"TDD"_s }, { u"amountUsd"_s, totalUsd },
            { u"amountBs"_s, totalBs }, { u"posTerminalCode"_s, u"PUNTO-1"_s }, { u"cardType"_s, u"debito"_s } });
        break;
    default:
        payments.append(QJsonObject { { u"paymentMethod"_s, u"PAGO_MOVIL"_s }, { u"amountUsd"_s, totalUsd },
            { u"amountBs"_s, totalBs }, { u"referenceNumber"_s, QString::number(100000 + n) } });
        break;
    }
    QJsonArray items;
    // The quantities 1, 2 and 3 make six units at a sixth of the total each, so the lines add up
    // to totalUsd.
    for (int i = 0; i < 3; ++i) {
        items.append(QJsonObject { { u"productId"_s, uuid("00000a00", (n * 7 + i) % 5000) },
            { u"description"_s, u"Acetaminofén 500 mg tabletas x 20"_s }, { u"quantity"_s, 1 + i },
            { u"unitPriceUsd"_s, totalUsd / 6 }, { u"taxType"_s, i == 0 ? u"general"_s : u"exempt"_s } });
    }
    const QString documentNumber = u"%1"_s.arg(fiscalNumber, 8, 10, QLatin1Char('0'));
    // Sixty per cent of the total is exempt and the rest includes 16% VAT, so dividing by 1.16
    // gives its base. For a total of 120 bolívares: 72 exempt, 41.38 base and 6.62 VAT, which add
    // up to 120 again.
    const double exempt = totalBs * 0.6;
    const double taxable = totalBs * 0.4 / 1.16;
    QJsonObject payload {
        { u"id"_s, uuid("000051e0", n) },
        { u"clientUuid"_s, uuid("000051e0", n) },
        { u"type"_s, isReturn ? u"return"_s : u"sale"_s },
        { u"clientCreatedAt"_s, Clock::isoText(created) },
        { u"soldAt"_s, Clock::isoText(created) },
        { u"cashSessionId"_s, session },
        { u"terminalId"_s, kTerminal },
        { u"branchId"_s, kBranch },
        { u"exchangeRateUsdBs"_s, kRate },
        { u"totalUsd"_s, totalUsd },
        { u"totalBs"_s, totalBs },
        { u"items"_s, items },
        { u"customer"_s,
            QJsonObject { { u"documentType"_s, u"V"_s },
                { u"documentNumber"_s, QString::number(10'000'000 + n % 9000) },
                { u"fullName"_s, u"Cliente de prueba"_s } } },
    };
    // A return carries its money under refunds and its fiscal figures inside emittedNote; a sale
    // has payments and the same figures at the top level under other names. A reader of the
    // history has to handle both shapes.
    if (isReturn) {
        payload.insert(u"refunds"_s, payments);
        payload.insert(u"emittedNote"_s,
            QJsonObject { { u"documentNumber"_s, documentNumber }, { u"exemptBs"_s, exempt },
                { u"taxableBaseBs"_s, taxable }, { u"vatBs"_s, taxable * 0.16 },
                { u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, taxable } } } });
    } else {
        payload.insert(u"payments"_s, payments);
        payload.insert(u"subtotalExemptBs"_s, exempt);
        payload.insert(u"subtotalTaxableBs"_s, taxable);
        payload.insert(u"vatAmountBs"_s, taxable * 0.16);
        payload.insert(u"taxableBaseByRateBs"_s, QJsonObject { { u"0.16"_s, taxable } });
        payload.insert(u"fiscalDocumentNumber"_s, documentNumber);
        payload.insert(u"fiscalMachineSerial"_s, kSerial);
        // The 20 seconds match the updated_at of the emission row that fill() writes for the same
        // sale.
        payload.insert(u"fiscalDocumentDate"_s, Clock::isoText(created.addSecs(20)));
        // One dollar was overpaid in case 0, so the change is exactly one times the rate.
        if (n % 4 == 0) {
            payload.insert(u"changeBs"_s, kRate);
            payload.insert(u"changeRestMethod"_s, u"EFECTIVO_BS"_s);
        }
    }
    return payload;
}

// `days` days of `perDay` documents each, the last of them today, with its shift open.
History fill(db::Database& db, int days, int perDay)
{
    // Days are written in order with running counters n and fiscal, so ticket and invoice numbers
    // grow with time. Closed days get their rows marked as uploaded plus a batch close and a Z;
    // the last day gets neither of those and keeps its rows waiting.
    History h;
    h.days = days;
    // With 365 days the last one is 2026-01-15; with the 30 of the baseline it is 2025-02-14.
    const QDate first(2025, 1, 16);
    h.now = at(first, days - 1, 600);
    qint64 n = 0;
    qint64 fiscal = 1;
    for (int day = 0; day < days; ++day) {
        const bool today = day == days - 1;
        const QString session = uuid("0005e550", day);
        // One transaction per day: committing each of the several rows per document on its own
        // would make the filling far slower.
        db.transaction([&] {
            // Every tenth day the shift was opened offline, under the till's own id.
            if (day % 10 == 0 || today) {
                // Maps the till's own id to the server's. Without this row the documents below
                // that name the local id could not be tied to their shift.
                db.execute(u"INSERT INTO session_id_map (local_id, backend_id, created_at) VALUES (?, ?, ?)"_s,
                    { uuid("0010ca15", day), session, sqliteText(at(first, day, 1)) });
            }
            for (int i = 0; i < perDay; ++i) {
                const QDateTime created = at(first, day, i);
                // Numbers 49, 99, 149 and so on are returns, 2% of the documents. They are all
                // odd, so a return never falls on remainder 0 or 2: banknotes and card charges
                // belong to sales alone, and refunds are in bolívares or by mobile payment.
                const bool isReturn = n % 50 == 49;
                // The last 25 documents of today are still queued; at 273 a day those are i from
                // 248 to 272. With 25 a day or fewer, all of today's are.
                const bool queued = today && i >= perDay - 25;
                // A shift opened offline keeps its local id in its first documents.
                const QString named = (day % 10 == 0 || today) && i < 10 ? uuid("0010ca15", day) : session;
                const QJsonObject payload = salePayload(n, named, created, fiscal, isReturn);
                // A queued document is known only by its client id, whereas an uploaded one has a
                // different id as its key. The payload keeps the client id in both cases, which is
                // what links it to the journals.
                const QString id = queued ? uuid("000051e0", n) : uuid("0000ba5e", n);
                // A queued row has a null ticket_number, while the others get n + 1. The
                // provisional number, 1,000,000 + n, is present in both.
                db.execute(u"INSERT INTO local_sale_tickets (id, ticket_number, provisional_number, terminal_id, "
                           u"branch_id, cash_session_id, customer_id, status, type, total_usd, exchange_rate_usd_bs, "
                           u"created_at, payload_json, cached_at, sync_status) "
                           u"VALUES (?, ?, ?, ?, ?, ?, NULL, 'finalized', ?, ?, ?, ?, ?, ?, ?)"_s,
                    { id, queued ? QVariant() : QVariant(n + 1), QString::number(1'000'000 + n), kTerminal, kBranch,
                        named, isReturn ? u"return"_s : u"sale"_s, payload.value(u"totalUsd"_s).toDouble(), kRate,
                        Clock::isoText(created), text(payload), sqliteText(created),
                        queued ? u"pending"_s : u"synced"_s });
                // The same document also goes into the upload queue, under the same id. Every i
                // divisible by 7 is a failed one with two attempts and an error: 252, 259 and 266
                // at 273 a day, so the queue holds both states.
                if (queued) {
                    db.execute(u"INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id, "
                               u"exchange_rate_usd_bs, payload_json, sync_status, sync_attempts, last_error, "
                               u"created_at, type, provisional_number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                        { id, named, kTerminal, kBranch, kRate, text(payload), i % 7 == 0 ? u"failed"_s : u"pending"_s,
                            i % 7 == 0 ? 2 : 0, i % 7 == 0 ? QVariant(u"Producto sin stock"_s) : QVariant(),
                            sqliteText(created), isReturn ? u"return"_s : u"sale"_s, QString::number(1'000'000 + n) });
                }
                if (!isReturn) {
                    // The emission is already done even for a sale still queued for upload:
                    // printing and uploading are separate states. It repeats the payload's
                    // eight-digit fiscal number.
                    db.execute(u"INSERT INTO pending_emissions (client_uuid, ticket_client_uuid, method_key, "
                               u"commands_json, status, document_number, created_at, updated_at, machine_serial) "
                               u"VALUES (?, ?, 'hka', '[]', 'done', ?, ?, ?, ?)"_s,
                        { uuid("000e1155", n), uuid("000051e0", n), u"%1"_s.arg(fiscal, 8, 10, QLatin1Char('0')),
                            sqliteText(created), sqliteText(created.addSecs(20)), kSerial });
                    // Only sales advance the number. It must move after the row is written, since
                    // the payload and the emission share the value.
                    ++fiscal;
                }
                if (n % 4 == 2) {
                    // sync_rev is 2 throughout. Closed days have synced_rev 2 as well, while
                    // today's is null, which leaves today's charges as not yet uploaded.
                    db.execute(
                        u"INSERT INTO terminal_charges (id, client_uuid, provider, method_code, card_type, "
                        u"amount_bs, status, outcome, reference, batch, created_at, updated_at, sync_rev, "
                        u"synced_rev) VALUES (?, ?, 'integrado', 'TDD', 'debito', ?, 'settled', 'approved', ?, ?, "
                        u"?, ?, 2, ?)"_s,
                        { uuid("00c4a26e", n), uuid("000051e0", n), payload.value(u"totalBs"_s).toDouble(),
                            QString::number(n), QString::number(day), sqliteText(created), sqliteText(created),
                            today ? QVariant() : QVariant(2) });
                }
                if (n % 4 == 0) {
                    // Dollars in, one bill each, and the change out of the drawer.
                    db.execute(u"INSERT INTO cash_bills (id, cash_session_id, client_uuid, currency, denomination, "
                               u"serial, direction, reason, created_at, synced_at, terminal_id) "
                               u"VALUES (?, ?, ?, 'USD', 20, ?, 'in', 'sale', ?, ?, ?)"_s,
                        { uuid("0000b111", n), session, uuid("000051e0", n), u"MB%1"_s.arg(n, 8, 10, QLatin1Char('0')),
                            sqliteText(created), today ? QVariant() : QVariant(sqliteText(created)), kTerminal });
                }
                // The server's account of the shift, as the drawer keeps its last snapshot.
                if (!today) {
                    // Written for closed days only, so the open shift has no server snapshot and
                    // its account has to come from the till's own rows.
                    db.execute(u"INSERT INTO server_cash_movements (id, session_id, type, payment_method, amount_usd, "
                               u"amount_bs, reference_type, reference_id, client_uuid, created_at) "
                               u"VALUES (?, ?, ?, ?, ?, ?, 'sale_ticket', ?, ?, ?)"_s,
                        { uuid("0000a0e5", n), session, isReturn ? u"return"_s : u"sale"_s, u"EFECTIVO_USD"_s,
                            payload.value(u"totalUsd"_s).toDouble(), 0.0, id, uuid("000051e0", n),
                            Clock::isoText(created) });
                }
                ++n;
            }
            // The drawer's own account and the day's journals.
            for (int k = 0; k < 3; ++k) {
                // Three entries a day, a deposit of 10 dollars and payouts of 11 and 12.
                // Multiplying the day by 3 before adding k keeps the ids unique across days.
                db.execute(u"INSERT INTO cash_ledger (id, session_id, kind, payment_method, amount_usd, amount_bs, "
                           u"created_at) VALUES (?, ?, ?, 'EFECTIVO_USD', ?, 0, ?)"_s,
                    { uuid("00001ed9", qint64(day) * 3 + k), session, k == 0 ? u"deposit"_s : u"payout"_s, 10.0 + k,
                        sqliteText(at(first, day, 100 + k)) });
                db.execute(u"INSERT INTO local_authorizations (id, permission, reason, authorized_by, cashier_id, "
                           u"occurred_at, synced_at) VALUES (?, 'sales.discount', 'Descuento al cliente', 'sup', "
                           u"'caj', ?, ?)"_s,
                    { uuid("0000a117", qint64(day) * 3 + k), sqliteText(at(first, day, 200 + k)),
                        today ? QVariant() : QVariant(sqliteText(at(first, day, 201))) });
            }
            // One debit note a day; today's stays pending with no synced_at.
            db.execute(u"INSERT INTO pending_note_registrations (client_uuid, kind, document_number, payload_json, "
                       u"sync_status, created_at, synced_at) VALUES (?, 'debit_pos', ?, ?, ?, ?, ?)"_s,
                { uuid("00000de6", day), QString::number(day + 1),
                    text(QJsonObject { { u"terminalId"_s, kTerminal }, { u"exchangeRateUsdBs"_s, kRate },
                        { u"emitted"_s,
                            QJsonObject { { u"emittedAt"_s, Clock::isoText(at(first, day, 300)) },
                                { u"documentNumber"_s, QString::number(day + 1) } } },
                        { u"exemptBs"_s, 10 }, { u"taxableBaseBs"_s, 0 }, { u"vatBs"_s, 0 } }),
                    today ? u"pending"_s : u"synced"_s, sqliteText(at(first, day, 300)),
                    today ? QVariant() : QVariant(sqliteText(at(first, day, 301))) });
            // Only closed days have a batch close and a Z, so today's invoices all come after the
            // last Z, which is the stretch a pre-Z summary covers.
            if (!today) {
                db.execute(u"INSERT INTO terminal_batches (id, kind, provider, acquirer, ok, batch, total_bs, "
                           u"created_at, synced_at) VALUES (?, 'close', 'integrado', 'banco', 1, ?, 1000, ?, ?)"_s,
                    { uuid("0000ba7c", day), QString::number(day), sqliteText(at(first, day, 700)),
                        sqliteText(at(first, day, 701)) });
                const QDateTime closed = at(first, day, 720);
                // By now fiscal is the next free number, so the last invoice of the day is one
                // less. The first day at 273 documents has 5 returns and 268 sales, and its Z ends
                // at invoice 268.
                db.execute(u"INSERT INTO pending_fiscal_z (id, payload_json, status, created_at, updated_at) "
                           u"VALUES (?, ?, 'synced', ?, ?)"_s,
                    { kSerial + u":"_s + QString::number(day + 1),
                        text(QJsonObject { { u"machineSerial"_s, kSerial }, { u"zNumber"_s, day + 1 },
                            { u"closedAt"_s, Clock::isoText(closed) },
                            { u"lastInvoiceNumber"_s, QString::number(fiscal - 1) } }),
                        sqliteText(closed), sqliteText(closed) });
            }
        });
    }
    h.tickets = n;
    h.openSession = uuid("0005e550", days - 1);
    h.openLocalSession = uuid("0010ca15", days - 1);
    QJsonObject sessionPayload { { u"id"_s, h.openSession }, { u"terminalId"_s, kTerminal },
        { u"status"_s, u"open"_s } };
    // Only the open shift gets a row here. Its opening amounts, 50 dollars and 2,000 bolívares,
    // are repeated as literals in the closing measurement and must stay equal to them.
    db.execute(u"INSERT INTO local_cash_sessions (id, terminal_id, branch_id, status, opened_at, opening_amount_usd, "
               u"opening_amount_bs, payload_json, sync_status) VALUES (?, ?, ?, 'open', ?, 50, 2000, ?, 'synced')"_s,
        { h.openSession, kTerminal, kBranch, Clock::isoText(at(first, days - 1, 0)), text(sessionPayload) });
    // One drawer movement still waiting to go up, so that the queue holds more than sales and
    // notes.
    db.execute(u"INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, "
               u"local_session_id, sync_status, created_at) VALUES (?, 'movement', ?, ?, ?, ?, 'pending', ?)"_s,
        { uuid("000ca5e0", 1), kTerminal, kBranch,
            text(QJsonObject { { u"amountUsd"_s, 10 }, { u"paymentMethod"_s, u"EFECTIVO_USD"_s } }), h.openSession,
            sqliteText(h.now) });
    return h;
}

struct Figures
{
    double p50 = 0;
    double p99 = 0;
};

// Takes a copy because it sorts it, and needs at least one sample. With 15 samples p50 is the
// eighth smallest and p99 is simply the slowest run, so a single hiccup shows up in p99 but hardly
// moves p50.
Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.back() };
}

// Calls the work 16 times in all, so it must be repeatable: each call has to overwrite or reset
// what it leaves behind.
Figures timeIt(const std::function<void()>& work)
{
    work(); // the first call reads the pages into the cache, as the till's earlier work would have
    std::vector<double> ms;
    for (int i = 0; i < kSamples; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return figuresOf(ms);
}

// Turns a coroutine into a blocking call by running Qt's event loop until the result is there, so
// a QCoreApplication must exist. A task that finishes without suspending has its result before the
// loop is reached. One that never finishes keeps the caller here.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> { result = co_await std::move(task); }();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return *result;
}

// The figures and notes of one history size, under the same keys. QMap walks its keys in order, so
// the answers print alphabetically, from closing to x_report.
struct Answers
{
    History history;
    QMap<QString, Figures> figures;
    QMap<QString, QString> notes;
};

// Fills a database of its own and times the five answers on it. Each lambda leaves its last result
// in a variable outside, from which a note is made after the timing; the note shows that the query
// found something to work on.
Answers measure(int tickets, int days)
{
    test::TempDatabase temp;
    auto& db = temp.db();
    const int perDay = std::max(1, tickets / days);
    QElapsedTimer filling;
    filling.start();
    Answers a;
    a.history = fill(db, days, perDay);
    const History& h = a.history;
    std::printf("  %lld documents over %d days written in %.1f s\n", static_cast<long long>(h.tickets), days,
        double(filling.elapsed()) / 1000.0);
    ManualClock clock(h.now);
    // Obtained once, outside the timings, and shared by the X report and the closing.
    const auto documents = data::offlineDrawerDocuments(db);

    std::optional<data::LocalXReport> report;
    a.figures[u"x_report"_s] = timeIt([&] { report = data::getLocalXReport(db, clock, h.openSession, documents); });
    a.notes[u"x_report"_s] = report ? u"%1 movements"_s.arg(report->totals.movementCount) : u"none"_s;

    qint64 conditionsHalfDone = 0;
    // Everything the closing asks for counts as one figure, including a second X report, so this
    // figure contains roughly the cost of x_report.
    a.figures[u"closing"_s] = timeIt([&] {
        const auto x = data::getLocalXReport(db, clock, h.openSession, documents);
        const auto expected = x ? data::expectedDrawerCash(x->byMethod, 50, 2000) : data::DrawerExpected {};
        Q_UNUSED(expected);
        const auto usd = data::billetesDelTurno(db, h.openSession, u"USD"_s);
        // The history has only dollar notes, so this asks for a currency without rows, at the cost
        // the closing would still pay.
        const auto eur = data::billetesDelTurno(db, h.openSession, u"EUR"_s);
        const auto stock = data::getBillStock(db, h.openSession);
        cash::ClosingSources sources { db, h.openSession, kTerminal, { { u"PUNTO-1"_s, u"Punto de venta"_s } },
            documents, {}, {}, [&db] { return cash::pendingInvoicingNotice(db); } };
        const auto conditions = awaitTask(cash::readClosingConditions(sources));
        conditionsHalfDone = conditions.halfDoneDocuments.size();
        Q_UNUSED(usd);
        Q_UNUSED(eur);
        Q_UNUSED(stock);
    });
    a.notes[u"closing"_s] = u"%1 half-done documents"_s.arg(conditionsHalfDone);

    fiscal::PreZSummary summary;
    a.figures[u"pre_z"_s] = timeIt([&] { summary = fiscal::buildLocalPreZSummary(db, kSerial, kTerminal); });
    a.notes[u"pre_z"_s] = u"%1 invoices since the last Z"_s.arg(summary.period.invoiceCount);

    qsizetype cards = 0;
    // Reading the sources and merging their lists are timed together; the lists are built anew in
    // each run.
    a.figures[u"pending_queue"_s] = timeIt([&] {
        QList<QList<sync::PendingCard>> lists;
        for (const auto& source : sync::pendingSources())
            lists.append(source.read(db));
        cards = sync::mergePendingCards(lists).size();
    });
    a.notes[u"pending_queue"_s] = u"%1 cards"_s.arg(cards);

    // A sale of the first day, of the middle and of today, by ticket, provisional and fiscal number.
    const QStringList typed { u"#1"_s, QString::number(1'000'000 + h.tickets / 2), u"%1"_s.arg(h.tickets - 30),
        u"00000123"_s, u"424242424"_s };
    qsizetype found = 0;
    a.figures[u"sale_lookup"_s] = timeIt([&] {
        // Reset in each run, or the note would add up the rows of all 16.
        found = 0;
        for (const auto& number : typed) {
            found += data::findLocalSaleTicketsByNumberInBranch(db, kBranch, kTerminal, number).size();
            found += data::findLocalSaleTicketByNumber(db, kTerminal, number) ? 1 : 0;
            found += data::findLocalSaleTicketByNumberInBranch(db, kBranch, number) ? 1 : 0;
        }
    });
    a.notes[u"sale_lookup"_s] = u"%1 rows for %2 numbers"_s.arg(found).arg(typed.size());
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering shows each line as soon as it is complete, even when the output goes to a
    // pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int tickets = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int days = argc > 2 ? std::atoi(argv[2]) : 365;
    const int baselineDays = std::min(days, 30);
    std::printf("The till's own records: %d documents over %d days, against the same till with %d days kept\n", tickets,
        days, baselineDays);
    const Answers year = measure(tickets, days);
    // Scaling the tickets with the days keeps the documents per day equal: 100,000 × 30 / 365 is
    // 8,219, and over 30 days that is 273 again. The open shift is then as large in both
    // histories, and the ratio reflects only the closed days. The product is taken in 64 bits so
    // that a large ticket count does not overflow. With 30 days or fewer both histories are the
    // same size.
    const Answers month = measure(int(qint64(tickets) * baselineDays / days), baselineDays);
    for (auto it = year.figures.cbegin(); it != year.figures.cend(); ++it) {
        const Figures& f = it.value();
        const Figures& b = month.figures.value(it.key());
        // The 100 ms mark is checked against the slowest run at full size. It only changes the
        // wording; the exit code stays 0.
        std::printf("  %-14s p50 %8.2f ms  p99 %8.2f ms  %-14s (%s)   %d days: p50 %8.2f ms  (%s)\n",
            qPrintable(it.key()), f.p50, f.p99, f.p99 < 100 ? "within 100 ms" : "OVER 100 ms",
            qPrintable(year.notes.value(it.key())), baselineDays, b.p50, qPrintable(month.notes.value(it.key())));
    }
    for (auto it = year.figures.cbegin(); it != year.figures.cend(); ++it) {
        const Figures& f = it.value();
        const Figures& b = month.figures.value(it.key());
        // The ratio compares medians: near 1 means the closed days cost nothing, and growth in
        // step with the history would give about 12 for 365 days against 30. A baseline of zero
        // prints 0.00 instead of dividing by it.
        std::printf("history figure=%s tickets=%lld p50_ms=%.2f p99_ms=%.2f baseline_tickets=%lld baseline_p50_ms=%.2f "
                    "ratio=%.2f\n",
            qPrintable(it.key()), static_cast<long long>(year.history.tickets), f.p50, f.p99,
            static_cast<long long>(month.history.tickets), b.p50, b.p50 > 0 ? f.p50 / b.p50 : 0.0);
    }
    return 0;
}
