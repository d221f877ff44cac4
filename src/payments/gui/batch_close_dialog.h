#pragma once

#include "payments/batch_close_model.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

class IntegratedCardWidget;
class TranscribedCloseCardWidget;

// "Cierre de lote del punto de venta": each integrated terminal read, compared and closed, and each
// wireless terminal's close transcribed. Keyboard first: Tab walks the cards' buttons, F5 reloads, Esc
// closes unless an operation runs.
//
// Children: "acquirerChoice", "unresolvedNotice", "nothingText", "integratedCard" (one per terminal, with
// "readButton", "reprintButton", "closeBatchButton", "confirmPanel", "confirmCloseButton", "backButton",
// "failurePanel", "forceButton", "voucherToggle", "voucherText", "comparisonText", "closedElsewhereText",
// "systemColumn", "deviceColumn", "readFirstText"), "wirelessHeading", "transcribedCloseCard",
// "refreshButton", "closeButton".
class BatchCloseDialog : public QDialog
{
    Q_OBJECT

public:
    BatchCloseDialog(BatchCloseContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~BatchCloseDialog() override;

    BatchCloseModel& model() { return *m_model; }
    QList<IntegratedCardWidget*> cards() const { return m_cards; }

    static constexpr int dialogWidth = 920;

    void reject() override;
    // As tall as its content, within the till's window.
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void rebuildCards();
    void rebuildWireless();

    const ui::Theme& m_theme;
    const CardTerminalRegistry& m_providers;
    BatchCloseModel* m_model;
    QWidget* m_page;
    QLabel* m_loadError;
    QLabel* m_nothing;
    QWidget* m_integrated;
    QFrame* m_unresolved;
    QComboBox* m_acquirer;
    QVBoxLayout* m_cardsColumn;
    QList<IntegratedCardWidget*> m_cards;
    QStringList m_cardProviders;
    QWidget* m_wireless;
    QVBoxLayout* m_wirelessColumn;
    QStringList m_wirelessCodes;
    QPushButton* m_refresh;
    QPushButton* m_close;
};

} // namespace talmir::payments
