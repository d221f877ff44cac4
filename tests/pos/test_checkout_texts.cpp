/*
 * Pins the wording around a sale that is not simply finished: the notice for a queued sale and the
 * voucher for a debt. Both come from functions that turn plain values into text or a ticket
 * document, so neither a session nor a server is set up. The cases vary the flags and optional
 * values, because those choose the wording.
 */
#include "pos/checkout.h"

#include "sync/connectivity.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;

class CheckoutTextsTest : public QObject
{
    Q_OBJECT

private slots:
    // A queued sale gets one notice: refused after its print, queued behind a slow server, or offline.
    void queuedNotices()
    {
        // A result left at its defaults reads as offline: no background flag and no refusal.
        payments::SaleRegistrationResult offline;
        QCOMPARE(queuedSaleNotice(offline, u"7000042"_s, 12.5, std::nullopt),
            u"Venta offline (7000042) guardada · $12,50. Se sincronizará cuando vuelva la conexión."_s);

        payments::SaleRegistrationResult slow;
        slow.enSegundoPlano = true;
        // The expected text starts from the shared constant, so rewording that notice does not
        // break this check.
        QCOMPARE(queuedSaleNotice(slow, u"7000042"_s, 12.5, std::nullopt),
            sync::AVISO_SERVIDOR_LENTO + u" (venta 7000042, $12,50)."_s);

        payments::SaleRegistrationResult refused;
        // The background flag is set here as well, so this case proves that a refusal takes
        // precedence over the slow-server text.
        refused.enSegundoPlano = true;
        refused.rechazadaPor = u"Cliente inexistente"_s;
        QCOMPARE(queuedSaleNotice(refused, u"7000042"_s, 12.5, u"1521"_s),
            u"La factura N° 1521 ya se imprimió, pero el servidor no aceptó la venta: Cliente inexistente. Quedó en "
            "«Pendientes», a la vista, para resolverla. No la vuelva a cobrar."_s);
    }

    // The debt voucher names the invoice when there is one, else the sale's reference and that its document
    // is still due.
    void debtVoucherRows()
    {
        PosCustomer customer;
        customer.doc = u"V-12345678"_s;
        customer.name = u"María González"_s;
        const QDateTime now = QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate);
        // Of the 12.50 sale 10 remain owed. Passing a rate is what fills the sub line of the
        // highlight; the second voucher passes none and has it empty.
        const fiscal::TicketDocument invoiced = debtVoucher(customer, now, u"1521"_s, u"7000042"_s, 12.5, 10, 36.5);
        QCOMPARE(invoiced.title, u"COMPROBANTE DE DEUDA"_s);
        QCOMPARE(invoiced.subtitle, u"Venta a credito"_s);
        QStringList labels;
        for (const auto& row : invoiced.rows)
            labels << row.label;
        // Comparing the labels first also guards the access by position below, because a shorter
        // list ends the test here.
        QCOMPARE(
            labels, (QStringList { u"Cliente"_s, u"Documento"_s, u"Fecha"_s, u"Factura"_s, u"Total de la venta"_s }));
        QCOMPARE(invoiced.rows.at(3).value, u"N° 1521"_s);
        QCOMPARE(invoiced.highlight->label, u"Queda debiendo"_s);
        QCOMPARE(invoiced.highlight->value, u"$10,00"_s);
        QVERIFY(!invoiced.highlight->sub.isEmpty());
        QCOMPARE(invoiced.notes, QStringList { u"Este comprobante no es una factura."_s });

        // Without a customer the name falls back to "Cliente" and one row fewer precedes the
        // sale's number, which is why the reference sits at index 2 and not 3.
        const fiscal::TicketDocument pending = debtVoucher(std::nullopt, now, std::nullopt, u"7000042"_s, 12.5, 10, {});
        QCOMPARE(pending.rows.first().value, u"Cliente"_s);
        QCOMPARE(pending.rows.at(2).label, u"Referencia"_s);
        QCOMPARE(pending.rows.at(2).value, u"7000042"_s);
        QVERIFY(pending.highlight->sub.isEmpty());
        QVERIFY(pending.notes.contains(u"Pendiente de emision de documento fiscal."_s));
    }
};

QTEST_MAIN(CheckoutTextsTest)
#include "test_checkout_texts.moc"
