// Bulk loads of the catalogue: insertInBatches beside one prepared statement per row, both inside
// one transaction, 100,000 product rows each. Reports rows per second.
#include "db/database.h"
#include "temp_database.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

using namespace talmir;

namespace {

// Both the size of each load and the numerator of the rows/s counter, so the two always agree.
constexpr int productRows = 100'000;

// Stops at VALUES because insertInBatches takes the placeholder group separately; the per-row
// loads join the two with a space. The twelve columns here, the twelve marks in the group and the
// order of values in products() must change together.
const QString prefix
    = QStringLiteral("INSERT INTO products (id, ean, internal_code, description, short_name, brand_name, tax_type, "
                     "current_price_usd, total_stock, is_active, search_text, updated_at) VALUES");
const QString group = QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?)");

// Builds the rows in the column order of prefix, with distinct ids and codes derived from the
// index. Row 107 gets the ean 7590000000107, the code A-107, a price of 1.25 + 7 = 8.25 and a
// stock of 7.
QList<QVariantList> products()
{
    QList<QVariantList> rows;
    rows.reserve(productRows);
    for (int i = 0; i < productRows; ++i) {
        const auto description = QStringLiteral("Acetaminofén %1 mg tabletas").arg(i);
        rows.append({ QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
            QStringLiteral("759%1").arg(i, 10, 10, QLatin1Char('0')), QStringLiteral("A-%1").arg(i), description,
            QStringLiteral("Acetaminofén %1").arg(i), QStringLiteral("Genven"), QStringLiteral("exempt"),
            1.25 + i % 100, double(i % 50), 1, db::buildSearchText({ description, QStringLiteral("Genven") }),
            QStringLiteral("2024-03-01T10:00:00Z") });
    }
    return rows;
}

void finish(benchmark::State& state)
{
    // The rate flag multiplies the value by the iteration count before dividing by time: five
    // iterations count as 500,000 rows. A plain rate would report a fifth of that.
    state.counters["rows/s"] = benchmark::Counter(double(productRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_InsertInBatches(benchmark::State& state)
{
    test::TempDatabase temp;
    auto& db = temp.db();
    // Built before the loop, so making the strings and search texts isn't timed.
    const auto rows = products();
    for (auto _ : state) {
        db.transaction([&] { db.insertInBatches(prefix, group, rows); });
        // Emptying the table is kept off the clock. Without it the next iteration would insert the
        // same ids again, into a table already holding 100,000 rows.
        state.PauseTiming();
        db.execute(QStringLiteral("DELETE FROM products"));
        state.ResumeTiming();
    }
    finish(state);
}

void BM_PreparedStatementPerRow(benchmark::State& state)
{
    test::TempDatabase temp;
    auto& db = temp.db();
    const auto rows = products();
    for (auto _ : state) {
        db.transaction([&] {
            for (const auto& row : rows)
                db.execute(prefix + QLatin1Char(' ') + group, row);
        });
        state.PauseTiming();
        db.execute(QStringLiteral("DELETE FROM products"));
        state.ResumeTiming();
    }
    finish(state);
}

// The floor: the C API alone, no QVariant on the way.
void BM_RawSqlitePerRow(benchmark::State& state)
{
    test::TempDatabase temp;
    auto& db = temp.db();
    const auto rows = products();
    sqlite3_stmt* stmt = nullptr;
    const auto sql = (prefix + QLatin1Char(' ') + group).toUtf8();
    // Prepared once and reused by every row of every iteration, so parsing the SQL stays outside
    // the timing.
    sqlite3_prepare_v2(db.handle(), sql.constData(), int(sql.size()), &stmt, nullptr);
    for (auto _ : state) {
        db.transaction([&] {
            for (const auto& row : rows) {
                // SQLite numbers parameters from 1, hence c + 1. The variant's type picks the bind
                // call: price and stock go as doubles, is_active falls through to the integer
                // branch.
                for (int c = 0; c < row.size(); ++c) {
                    const auto& value = row[c];
                    if (value.metaType().id() == QMetaType::QString) {
                        const auto text = value.toString().toUtf8();
                        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because
                        // text is destroyed at the end of this block, before the step runs.
                        sqlite3_bind_text(stmt, c + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                    } else if (value.metaType().id() == QMetaType::Double) {
                        sqlite3_bind_double(stmt, c + 1, value.toDouble());
                    } else {
                        sqlite3_bind_int64(stmt, c + 1, value.toLongLong());
                    }
                }
                sqlite3_step(stmt);
                // Lets the statement run again. Reset keeps the old bindings, but the next row
                // overwrites all twelve.
                sqlite3_reset(stmt);
            }
        });
        state.PauseTiming();
        db.execute(QStringLiteral("DELETE FROM products"));
        state.ResumeTiming();
    }
    // Must come before temp is destroyed, since the statement belongs to its connection.
    sqlite3_finalize(stmt);
    finish(state);
}

} // namespace

BENCHMARK(BM_InsertInBatches)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreparedStatementPerRow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawSqlitePerRow)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
