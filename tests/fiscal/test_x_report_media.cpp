#include "fiscal/x_report_media.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

namespace {

data::PaymentMethodRow method(const QString& code, const QString& label, const QString& kind, const QString& currency,
    bool foreign, std::optional<qint64> medium = std::nullopt)
{
    data::PaymentMethodRow row;
    row.code = code;
    row.label = label;
    row.kind = kind;
    row.currency = currency;
    row.appliesIgtf = foreign;
    row.fiscalMedium = medium;
    return row;
}

QStringList shown(const QList<XReportMediaLine>& lines)
{
    QStringList out;
    for (const auto& line : lines)
        out.append(line.label + u" → "_s + line.mediumName);
    return out;
}

} // namespace

// Which printer medium each payment method lands in on the X report.
class TestXReportMedia : public QObject
{
    Q_OBJECT

private slots:
    void mediaOfTheMethods()
    {
        const QList<data::PaymentMethodRow> methods {
            method(u"TDD"_s, u"Débito"_s, u"tarjeta"_s, u"VES"_s, false),
            method(u"EFECTIVO_USD"_s, u"Dólares"_s, u"efectivo"_s, u"USD"_s, true, 2),
            method(u"EFECTIVO_BS"_s, QString(), u"efectivo"_s, u"VES"_s, false),
            method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s, u"pago_movil"_s, u"VES"_s, false, 9),
        };
        // Without IGTF each method keeps its own medium (a configured one first).
        QCOMPARE(shown(xReportMediaLines(methods, false, 7)),
            (QStringList { u"Efectivo (Bs) → EFECTIVO 1"_s, u"Dólares → EFECTIVO 2"_s, u"Pago Móvil → CHEQUE 3"_s,
                u"Débito → TARJETA 1"_s }));
        // With IGTF a foreign-currency method goes to DIVISA 1 whatever its own medium, and IGTF has its line.
        QCOMPARE(shown(xReportMediaLines(methods, true, 7)),
            (QStringList { u"Efectivo (Bs) → EFECTIVO 1"_s, u"IGTF (divisas) → CHEQUE 1"_s, u"Pago Móvil → CHEQUE 3"_s,
                u"Débito → TARJETA 1"_s, u"Dólares → DIVISA 1"_s }));
        QCOMPARE(xReportMediaLines(methods, true, std::nullopt).size(), 4);
        QVERIFY(xReportMediaLines({}, true, std::nullopt).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestXReportMedia)
#include "test_x_report_media.moc"
