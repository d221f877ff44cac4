#pragma once

#include "payments/gui/payment_method_panel.h"
#include "payments/payment_entry_model.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace talmir::payments {

class CardVoidDialog;
class PaymentMethodGrid;
class PaymentsList;

// A self-contained charge box (PaymentEntry): fiscal debit notes (mode "documento") and payments on
// account (mode "por_pago") embed it. It shows what is charged (with the IGTF of foreign payments and what
// is still missing), "Con qué paga" with the method grid and the payments list, and the notices of
// rounding, over-payment and change. Choosing a method opens a dialog with the method's panel for what is
// missing with that method; card charges go through the pinpad with the charge's reference as invoice
// number; removing a charged card asks for its void on the terminal.
//
// The caller owns the lines: every change comes through pagosChange, and the caller sets them back:
//
//     PaymentEntryModel model(methods, clock, notices, &cardDeps);
//     auto* entry = new PaymentEntry(model, theme, setup, this);
//     PaymentEntryProps props;          // documentoBs, modo, tasa, percibeIgtf, customer, referenciaDelCobro...
//     model.setProps(props);
//     connect(&model, &PaymentEntryModel::pagosChange, this, [&](auto pagos) { myLines = pagos; });
//     ... model.result()->cubierto (debit notes) or sePasaBs <= 0 (payments on account) decide when it is done.
//
// Keyboard: with the focus in the box (not in a field) the digit keys 1-9 choose the method of that number;
// in the method dialog Enter records the line and Escape closes it; in the list Delete removes a payment.
// While `bloqueado` the whole box is dimmed and takes no input.
//
// Children: "entrySummary" (rows "summaryLabel"/"summaryValue"), "noResultText", "igtfHint",
// "paymentMethodGrid", "paymentsList", "entryNotice" (one box per notice), the dialog "methodDialog" (with
// "methodTitle", "methodSubtitle", the panel, "closeMethodButton") and the void dialog.
class PaymentEntry : public QWidget
{
    Q_OBJECT

public:
    PaymentEntry(PaymentEntryModel& model, const ui::Theme& theme, PaymentPanelSetup setup, QWidget* parent = nullptr);
    ~PaymentEntry() override;

    PaymentEntryModel& model() { return m_model; }
    // The open method dialog and its panel; none while closed.
    QDialog* methodDialog() const;
    PaymentMethodPanel* panel() const;
    CardVoidDialog* voidDialog() const;
    PaymentMethodGrid* grid() const { return m_grid; }
    PaymentsList* list() const { return m_list; }

    // Chooses a method as a click on the grid does.
    void chooseMethod(const QString& code);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    PaymentPanelState panelState() const;
    void openVoid(qint64 id);
    QCoro::Task<> runVoid();

    PaymentEntryModel& m_model;
    const ui::Theme& m_theme;
    PaymentPanelSetup m_setup;
    QWidget* m_body;
    QFrame* m_summary;
    QGridLayout* m_summaryGrid;
    QLabel* m_noResult;
    QLabel* m_hint;
    PaymentMethodGrid* m_grid;
    PaymentsList* m_list;
    QWidget* m_notices;
    QVBoxLayout* m_noticesColumn;
    QList<EntryNotice> m_noticesShown;
    QPointer<QDialog> m_dialog;
    QPointer<PaymentMethodPanel> m_panel;
    QLabel* m_dialogTitle = nullptr;
    QLabel* m_dialogSubtitle = nullptr;
    std::optional<MethodDue> m_due;
    QPointer<CardVoidDialog> m_void;
};

} // namespace talmir::payments
