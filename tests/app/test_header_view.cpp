/*
 * Checks the pure functions that turn application state into what the header shows: data
 * freshness, exchange rate, the width-dependent header view and a person's initials. Nothing is
 * painted; the tests compare returned labels, tooltips, tones and looks. Slots whose name ends in
 * _data fill a table, and Qt Test runs the slot of the same name once for each row, with QFETCH
 * reading the columns by name. One fixed instant and one fixed time zone feed the time-dependent
 * cases, so the expected texts do not depend on the machine's clock or zone.
 */
#include "app/data_status.h"
#include "app/header_view.h"
#include "app/rate_chip.h"

#include <QtTest>

using namespace talmir;

namespace {

// Passed explicitly to the functions that format times. Caracas is four hours behind UTC, so
// expected clock texts are four hours earlier than the UTC instants.
const QTimeZone caracas("America/Caracas");
// Rows that give an age count back from this instant. Moving it changes the dates, weekdays and
// hours written in the expected strings.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-01-15T18:00:00Z"), Qt::ISODate); // 14:00 in Caracas

// Builds a rate record whose day is fixed to the 15th, while the effective date varies. With no
// required date given, the effective one is used for both, which describes a rate that is exactly
// the one asked for. The provisional case needs the two to differ, so it passes both.
data::TasaQueRige rate(double value, const QString& effective, bool provisional = false, bool diaHabil = true,
    const QString& required = {})
{
    data::TasaQueRige record;
    record.dia = QStringLiteral("2026-01-15");
    // Stored as given and not worked out from the date, so a row can describe a non-banking day
    // although the 15th is a Thursday.
    record.diaHabil = diaHabil;
    record.fechaRequerida = required.isEmpty() ? effective : required;
    data::ExchangeRate row;
    row.rate = value;
    row.effectiveDate = effective;
    row.source = QStringLiteral("BCV");
    record.tasa = row;
    record.fechaAplicada = effective;
    record.provisional = provisional;
    return record;
}

} // namespace

// The slots share no members. Each one builds its own input, so rows and tests can be added or run
// alone in any order.
class TestHeaderView : public QObject
{
    Q_OBJECT
private slots:
    // Rows are ages in minutes, turned into instants by dataStatusCases. An empty tooltip means
    // that the row does not check the tooltip.
    void dataStatusCases_data()
    {
        QTest::addColumn<qint64>("ageMinutes"); // -1: never pulled
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("tooltip");

        // Tones travel through the table as int, so the enum needs no registration as a column
        // type. The test casts the result the same way before comparing.
        const int green = int(ChipTone::Success), orange = int(ChipTone::Warning), red = int(ChipTone::Error);
        // The qint64 cast matters in this table: Qt Test checks the type of a streamed value
        // against its column, and a plain int would not match.
        QTest::newRow("never pulled") << qint64(-1) << true << false << "Sin datos" << red
                                      << "Este equipo todavía no descargó los productos. Conéctelo a internet antes "
                                         "de empezar a vender.";
        // 90 minutes before 14:00 in Caracas is 12:30, the time the tooltip must show. At this age
        // the data still counts as up to date.
        QTest::newRow("90 minutes, online") << qint64(90) << true << false << "Actualizado" << green
                                            << "Todo al día. Últimos datos recibidos a las 15/01, 12:30 p. m..";
        // 220 minutes is 3.67 hours and must be shown as 4, so hours are rounded to the nearest
        // and not cut off. The next row holds the other side: 149 minutes is 2.48 hours and gives
        // 2.
        QTest::newRow("3 h 40 min") << qint64(220) << true << false << "Hace 4h" << orange
                                    << "Hay internet, pero los precios y el stock son de hace 4 hora(s). Haga clic "
                                       "para actualizarlos.";
        QTest::newRow("2 h 29 min rounds down") << qint64(149) << true << false << "Hace 2h" << orange << "";
        // 30 hours before 14:00 on the 15th is 08:00 on the 14th. Past a day the label stops
        // counting hours and the tooltip gives the date.
        QTest::newRow("30 hours") << qint64(30 * 60) << true << false << "Datos viejos" << red
                                  << "Los precios y el stock son de hace más de un día (14/01, 08:00 a. m.). Haga "
                                     "clic para actualizarlos antes de seguir vendiendo.";
        // Ten minutes would be fresh by age, so this row shows that a slow server is reported
        // ahead of the age.
        QTest::newRow("slow beats fresh") << qint64(10) << true << true << "Servidor lento" << orange << "";
        // Slow is true here as well, which proves that being offline outranks a slow server. The
        // tooltip still gives the last data, ten minutes before 14:00.
        QTest::newRow("offline")
            << qint64(10) << false << true << "Sin conexión" << red
            << "No hay internet. Puede seguir vendiendo con normalidad: todo se guarda en este "
               "equipo y se envía solo cuando vuelva. Últimos datos recibidos: 15/01, 01:50 p. m..";
    }

    void dataStatusCases()
    {
        QFETCH(qint64, ageMinutes);
        QFETCH(bool, online);
        QFETCH(bool, slow);
        QFETCH(QString, label);
        QFETCH(int, tone);
        QFETCH(QString, tooltip);
        std::optional<QDateTime> last;
        // A negative age leaves the optional empty, which is how a till that has received no data
        // yet is described.
        if (ageMinutes >= 0)
            last = now.addSecs(-ageMinutes * 60);
        const ChipView chip = dataStatus(last, online, slow, now, caracas);
        QCOMPARE(chip.label, label);
        QCOMPARE(int(chip.tone), tone);
        // Skips rows with an empty expectation. A row therefore cannot assert that a tooltip is
        // empty.
        if (!tooltip.isEmpty())
            QCOMPARE(chip.tooltip, tooltip);
    }

    // Rows pair a dollar and a euro record with a window width. As above, an empty tooltip is left
    // unchecked.
    void rateChipCases_data()
    {
        // The columns hold optionals, so the rows wrap their records in std::optional to give the
        // exact type that the column expects.
        QTest::addColumn<std::optional<data::TasaQueRige>>("usd");
        QTest::addColumn<std::optional<data::TasaQueRige>>("eur");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("provisional");

        const auto usd = rate(36.5, "2026-01-15");
        const auto eur = rate(39.12345, "2026-01-15");
        QTest::newRow("two decimals in both")
            << std::optional(usd) << std::optional(rate(40, "2026-01-15")) << 1440 << "Tasa USD 36,50 · EUR 40,00 Bs"
            << "Tasa de fecha valor jue 15/01. USD 36,50 · EUR 40,00 Bs" << false;
        // 36.12345 must appear as 36,12 in the label and 36,1235 in the tooltip. Both are rounded
        // for display with a decimal comma, to two and four places.
        QTest::newRow("four decimals only in the tooltip")
            << std::optional(rate(36.12345, "2026-01-15")) << std::optional(eur) << 1280
            << "Tasa USD 36,12 · EUR 39,12 Bs"
            << "Tasa de fecha valor jue 15/01. USD 36,1235 · EUR 39,1235 Bs" << false;
        // 1199 lies just under the limit and the 1280 row above lies over it. Between them they
        // hold the short form to narrow windows.
        QTest::newRow("short below 1200") << std::optional(usd) << std::optional(eur) << 1199 << "$36,50 · €39,12"
                                          << "" << false;
        // Required on the 15th but effective on the 14th: the tooltip must name both days, the
        // missing one and the one being charged. The flag comes from the record's provisional
        // field, and the label gains the word as well.
        QTest::newRow("provisional")
            << std::optional(rate(36.5, "2026-01-14", true, true, "2026-01-15")) << std::optional(eur) << 1440
            << "Tasa provisional USD 36,50 · EUR 39,12 Bs"
            << "TASA PROVISIONAL: la de fecha valor jue 15/01 todavía no está en la caja. Se cobra con la del mié "
               "14/01 y cada venta queda marcada para el contador. Sincronice para traerla. (USD 36,50 · EUR "
               "39,1235 Bs)"
            << true;
        // A later effective date on a non-banking day is the expected rate and not a provisional
        // one, so the chip keeps its ordinary tone and look. The 19th is a Monday, the next
        // banking day named in the tooltip.
        QTest::newRow("weekend") << std::optional(rate(36.5, "2026-01-19", false, false)) << std::optional(eur) << 1440
                                 << "Tasa USD 36,50 · EUR 39,12 Bs"
                                 << "Hoy no es día hábil bancario: se cobra con la tasa de fecha valor lun 19/01, el "
                                    "próximo día hábil (Ley del IVA, art. 25). USD 36,50 · EUR 39,1235 Bs"
                                 << false;
        // Absent records still give a chip, with a dash for each currency and the same text as
        // label and tooltip.
        QTest::newRow("no rate at all") << std::optional<data::TasaQueRige>() << std::optional<data::TasaQueRige>()
                                        << 1440 << "Tasa USD — · EUR — Bs"
                                        << "Tasa USD — · EUR — Bs" << false;
        // A rate of zero is shown as a dash, just like an absent one, so that it cannot be read as
        // a price. The dollar side checks the dot between thousands: 1234.5 becomes 1.234,50.
        QTest::newRow("thousands") << std::optional(rate(1234.5, "2026-01-15")) << std::optional(rate(0, "2026-01-15"))
                                   << 1440 << "Tasa USD 1.234,50 · EUR — Bs"
                                   << "" << false;
    }

    void rateChipCases()
    {
        QFETCH(std::optional<data::TasaQueRige>, usd);
        QFETCH(std::optional<data::TasaQueRige>, eur);
        QFETCH(int, width);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(bool, provisional);
        const ChipView chip = rateChip(usd, eur, width);
        QCOMPARE(chip.label, label);
        if (!tooltip.isEmpty())
            QCOMPARE(chip.tooltip, tooltip);
        // The provisional column decides both tone and look: red and filled when true, orange and
        // outlined in the other rows, including those without a rate.
        QCOMPARE(chip.tone, provisional ? ChipTone::Error : ChipTone::Warning);
        QCOMPARE(chip.look, provisional ? ChipLook::Filled : ChipLook::Outlined);
    }

    // Widths chosen on different sides of the layout's steps. The parts change at different
    // widths: brand text, serial and long clock are present by 1280, while the station name and
    // the full user block appear in the 1440 row.
    void chipsFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("fiscal");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<bool>("brandText");
        QTest::addColumn<bool>("avatarOnly");
        // The narrowest form: station code alone, a word in place of the serial, a numeric date,
        // no brand text and just the avatar.
        QTest::newRow("899") << 899 << "CAJA-01"
                             << "Fiscal"
                             << "15/01, 02:00 p. m." << false << true;
        QTest::newRow("1280") << 1280 << "CAJA-01"
                              << "Z1B8000001"
                              << "jue, 15 ene., 02:00 p. m." << true << true;
        QTest::newRow("1440") << 1440 << "CAJA-01 · Caja principal"
                              << "Z1B8000001"
                              << "jue, 15 ene., 02:00 p. m." << true << false;
    }

    void chipsFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, station);
        QFETCH(QString, fiscal);
        QFETCH(QString, clock);
        QFETCH(bool, brandText);
        QFETCH(bool, avatarOnly);

        // A paired, signed-in till with a fiscal printer. The state is the same for each row, so
        // differences in the result come from the width alone.
        FrameState state;
        TerminalSelection selection;
        selection.terminal.code = QStringLiteral("CAJA-01");
        selection.terminal.name = QStringLiteral("Caja principal");
        selection.branch.name = QStringLiteral("Farmacia Centro");
        state.selection = selection;
        state.fiscalPrinterEnabled = true;
        state.pairedFiscalSerial = QStringLiteral("Z1B8000001");
        state.now = now;
        // The role is a nested object with its own name, written in lower case here so that the
        // tooltip check below proves the capitals are added.
        state.user = SessionUser { QJsonObject { { "fullName", "María González" }, { "username", "maria.gonzalez" },
            { "role", QJsonObject { { "name", "cajero principal" } } } } };

        const HeaderView view = headerView(state, width, caracas);
        QCOMPARE(view.station.label, station);
        // The tooltip carries the full station name where the label was cut to the code. At 1440
        // the label already says it, so the tooltip must be empty.
        QCOMPARE(view.station.tooltip, width < 1440 ? QStringLiteral("CAJA-01 · Caja principal") : QString());
        QCOMPARE(view.fiscal.label, fiscal);
        QCOMPARE(view.fiscal.tone, ChipTone::Success);
        QCOMPARE(view.fiscal.tooltip, QStringLiteral("Impresora fiscal vinculada · serial Z1B8000001"));
        QCOMPARE(view.clock.label, clock);
        QCOMPARE(view.brandTextShown, brandText);
        QCOMPARE(view.brandSubtitle, QStringLiteral("Farmacia Centro"));
        // True for this state and false for the bare state in the next test.
        QVERIFY(view.dataClickable);
        QCOMPARE(view.user.avatarOnly, avatarOnly);
        QCOMPARE(view.user.initials, QStringLiteral("MG"));
        QCOMPARE(view.user.tooltip, QStringLiteral("Cajero Principal · María González"));
    }

    void chipsWithoutStationPrinterOrUser()
    {
        // Only the time is set, so the rest are the defaults of the state: what the header shows
        // before there is a station, printer, user or queue.
        FrameState state;
        state.now = now;
        const HeaderView wide = headerView(state, 1440, caracas);
        QCOMPARE(wide.station.label, QStringLiteral("Sin estación"));
        QCOMPARE(wide.fiscal.label, QStringLiteral("Sin impresora fiscal"));
        QCOMPARE(wide.fiscal.tone, ChipTone::Error);
        QCOMPARE(wide.fiscal.tooltip,
            QStringLiteral("Esta caja no tiene impresora fiscal vinculada: no puede facturar. Llame a soporte."));
        // The missing-printer label also has a short form, used at 1100 but not at 1440.
        QCOMPARE(headerView(state, 1100, caracas).fiscal.label, QStringLiteral("Sin fiscal"));
        QCOMPARE(wide.brandSubtitle, QStringLiteral("Tienda · Estación de venta"));
        QVERIFY(!wide.dataClickable);
        QCOMPARE(wide.user.role, QStringLiteral("Usuario"));
        QCOMPARE(wide.user.name, QStringLiteral("—"));
        QCOMPARE(wide.user.initials, QStringLiteral("··"));
        // With the default state there is no pending chip at all, rather than one that says zero.
        QVERIFY(!wide.pending);
    }

    // One and three separate the singular from the plural label. The tooltip keeps one wording for
    // both.
    void pendingChip_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("one") << qint64(1) << "1 pendiente";
        QTest::newRow("three") << qint64(3) << "3 pendientes";
    }

    void pendingChip()
    {
        QFETCH(qint64, count);
        QFETCH(QString, label);
        FrameState state;
        state.now = now;
        state.pendingCount = count;
        const auto pending = headerView(state, 1440, caracas).pending;
        // QVERIFY leaves the slot when it fails, so the optional is dereferenced below only if it
        // holds a chip.
        QVERIFY(pending);
        QCOMPARE(pending->label, label);
        QCOMPARE(pending->tooltip,
            QString::number(count)
                + QStringLiteral(
                    " operación(es) en cola: ventas, caja, cierres Z o notas fiscales. Click para ver el detalle."));
        QCOMPARE(pending->look, ChipLook::Filled);
        QCOMPARE(pending->tone, ChipTone::Warning);
    }

    // Covers capitals, the number of words used and the fallback. Three words give the first two
    // initials, AM and not AP, and a name of blanks gives two dots.
    void initialsOfNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << "maría gonzález"
                                   << "MG";
        QTest::newRow("three words") << "Ana María Pérez"
                                     << "AM";
        QTest::newRow("one word") << "admin"
                                  << "A";
        QTest::newRow("blanks") << "   "
                                << "··";
    }

    void initialsOfNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(initials(name), expected);
    }
};

// The functions under test return plain values, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestHeaderView)
#include "test_header_view.moc"
