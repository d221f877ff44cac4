#include "note_dialog_keys.h"
#include "note_fixtures.h"
#include "screenshots.h"

#include "core/notices.h"
#include "fiscal/gui/reprint_invoice_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using test::child;
using test::noticeTexts;

namespace {

int copies(test::FiscalRig& rig)
{
    int count = 0;
    for (const auto& paper : rig.printer.state().printed)
        count += paper.what == QStringLiteral("copia") ? 1 : 0;
    return count;
}

} // namespace

// "Reimprimir factura" driven by the keyboard on the printer simulator: the last invoice offered, a number too
// long refused, the copy printed, and the field empty at every opening.
class TestReprintInvoiceDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    void reprintsByKeyboard()
    {
        test::FiscalRig rig;
        Notices notices(rig.clock);
        InvoiceReprint reprint(rig.station->queue(), rig.station->reports());
        const QString port = rig.port();
        ReprintInvoiceDialog dialog(
            reprint, [port] { return port; }, notices, m_theme);
        QSignalSpy settled(&dialog, &ReprintInvoiceDialog::settled);
        QVERIFY(test::showActive(&dialog));
        auto* field = child<QLineEdit>(&dialog, "invoiceNumberField");
        QVERIFY(field->hasFocus());
        QVERIFY(!child<QPushButton>(&dialog, "reprintButton")->isEnabled());
        test::shootDialog(&dialog, m_theme, QStringLiteral("reprint-invoice"), 1280, 800);
        test::shootDialog(&dialog, m_theme, QStringLiteral("reprint-invoice"), 1440, 900);

        // Letters are not taken; a number too long is refused before the printer.
        QTest::keyClicks(field, QStringLiteral("12a3456789"));
        QCOMPARE(field->text(), QStringLiteral("123456789"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 20000);
        QVERIFY(dialog.isVisible());
        QVERIFY(noticeTexts(notices).contains(
            QStringLiteral("La impresora fiscal reimprime facturas de hasta 7 dígitos: revise el número 123456789.")));

        // "Última" puts the printer's last invoice in the field.
        QVERIFY(test::tabTo(QStringLiteral("lastButton")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!child<QPushButton>(&dialog, "cancelButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, 20000);
        QCOMPARE(field->text(), QStringLiteral("1520"));
        QVERIFY(
            noticeTexts(notices).contains(QStringLiteral("Última factura: N° 1520. Revise y presione Reimprimir.")));

        // Enter in the field reprints and closes.
        QVERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 3, 30000);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(copies(rig), 1);
        QCOMPARE(rig.printer.state().lastInvoice, quint64(1520));

        // Opened again, the field is empty.
        QVERIFY(test::showActive(&dialog));
        QCOMPARE(field->text(), QString());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

QTEST_MAIN(TestReprintInvoiceDialog)
#include "test_reprint_invoice_dialog.moc"
