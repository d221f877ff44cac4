#pragma once

#include "fiscal/ticket_printer_setup.h"

#include <QDialog>

class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Impresora de recibos": how the till reaches its receipt printer, the papers' header (the branch's,
// read only) with the station's footer, and a test paper. Keyboard first: Tab walks the fields and buttons
// in reading order, Enter in a field saves the settings, Enter on a button presses it, Esc closes without
// saving.
//
// Children: "modeChoice", "targetLabel", "targetField", "targetHint", "configNote", "saveButton",
// "headerPreview", "headerSource", "footerField", "testReceiptButton", "closeButton".
class TicketPrinterDialog : public QDialog
{
    Q_OBJECT

public:
    TicketPrinterDialog(TicketPrinterSetupContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~TicketPrinterDialog() override;

    TicketPrinterSetup& setup() { return *m_setup; }

    static constexpr int dialogWidth = 640;
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    const ui::Theme& m_theme;
    TicketPrinterSetup* m_setup;
    QWidget* m_content;
    QComboBox* m_mode;
    QLabel* m_targetLabel;
    QLineEdit* m_target;
    QLabel* m_targetHint;
    QStringListModel* m_printers;
    QCompleter* m_completer;
    QPushButton* m_save;
    QLabel* m_preview;
    QLabel* m_source;
    QLineEdit* m_footer;
    QPushButton* m_testReceipt;
    QPushButton* m_close;
};

} // namespace talmir::fiscal
