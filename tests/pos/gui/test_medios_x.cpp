#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "pos/gui/medios_x_dialog.h"
#include "pos/gui/omnibar.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace talmir;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

QWidget* focused()
{
    return QApplication::focusWidget();
}

// The media dialog over the screen once it is shown, made the active window.
MediosXDialog* openedDialog(PosScreenFixture& f)
{
    MediosXDialog* found = nullptr;
    if (!QTest::qWaitFor([&] {
            for (auto* dialog : f.screen().findChildren<MediosXDialog*>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        }))
        return nullptr;
    // The offscreen platform does not activate a new window by itself.
    QApplication::setActiveWindow(found);
    return QTest::qWaitForWindowActive(found) ? found : nullptr;
}

} // namespace

// "Medios X" on the shortcut bar: the fiscal X report's medium of every payment method of the till, read
// from the keyboard and closed with Enter, back to the search box.
class TestMediosX : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }

    void theShortcutBarShowsTheMediaOfTheXReport()
    {
        PosScreenFixture f;
        auto& screen = f.screen();
        screen.resize(1280, 800);
        screen.show();
        QApplication::setActiveWindow(&screen);
        QVERIFY(QTest::qWaitForWindowActive(&screen));

        auto* button = screen.findChild<QPushButton*>(u"mediosX"_s);
        QVERIFY(button && button->isVisible());
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        auto* dialog = openedDialog(f);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Medios de pago en el Reporte X"_s);
        QVERIFY(f.noticeTexts().filter(u"todavía no está disponible"_s).isEmpty());

        // One line per method of the till, by medium, each with the printer's factory name.
        auto* table = dialog->findChild<QTableView*>(u"mediaLines"_s);
        QVERIFY(table && table->isVisible());
        const auto* model = table->model();
        QCOMPARE(model->rowCount(), PosScreenFixture::methods().size());
        QStringList labels;
        for (int row = 0; row < model->rowCount(); ++row) {
            labels << model->index(row, 0).data().toString();
            QCOMPARE(model->index(row, 1).data().toString(), u"→"_s);
            QVERIFY(!model->index(row, 2).data().toString().isEmpty());
        }
        QVERIFY(labels.contains(u"Efectivo $"_s));
        QVERIFY(labels.contains(u"Pago Móvil"_s));
        QVERIFY(dialog->findChild<QLabel*>(u"mediaFootnote"_s)->isVisible());
        QVERIFY(saveDialogShots(dialog, u"medios-x-dialog"_s));

        // "Cerrar" holds the keys; Enter closes and the search box takes them back.
        QCOMPARE(focused(), dialog->findChild<QPushButton*>(u"closeButton"_s));
        QTest::keyClick(focused(), Qt::Key_Return);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QApplication::setActiveWindow(&screen);
        QTRY_COMPARE(focused(), static_cast<QWidget*>(screen.omnibar()->field()));

        // Esc closes it too.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        dialog = openedDialog(f);
        QVERIFY(dialog);
        QTest::keyClick(focused(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }
};

QTEST_MAIN(TestMediosX)
#include "test_medios_x.moc"
