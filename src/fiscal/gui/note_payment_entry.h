#pragma once

// How a note's charge is collected inside the debit-note dialog. The dialog talks to NotePaymentEntry
// only, so the till's full payment entry can take the place of the simple one below.

#include "data/payment_methods_repository.h"
#include "payments/igtf.h"
#include "payments/payment_amounts.h"
#include "payments/payment_line.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;
class QFrame;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// What the entry collects: the note's total in "documento" mode, at the rate, with IGTF when the branch
// collects it, and without the methods excluded.
struct NotePaymentSetup
{
    double totalBs = 0;
    double rate = 0;
    std::optional<double> eurRate; // Bs per EUR; none: the euro methods refuse their payments
    bool percibeIgtf = false;
    double igtfRate = payments::IGTF_POR_DEFECTO;
    QStringList excluded;
    QString warning; // shown above the methods; empty: none
    QString customerDoc;
    QString customerName;
    QString reference; // "ND 1520"
    QString caption = QStringLiteral("Total de la nota");
};

class NotePaymentEntry : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void setup(const NotePaymentSetup& setup) = 0;
    virtual QList<payments::PaymentLine> payments() const = 0;
    // The method records the coverage reads.
    virtual QList<payments::IgtfMethodInfo> methodInfo() const = 0;
    virtual void setLocked(bool locked) = 0;
    virtual void clear() = 0;
    // Where the keyboard enters the entry.
    virtual QWidget* firstField() const = 0;

signals:
    void paymentsChanged();
};

// A payment per line: the method, the amount (Bs for bolívar methods, USD for the others, what is still
// due offered), the reference when the method asks for one; Enter adds it, Delete on the list removes the
// chosen one. No card terminal and no banknote serials.
//
// Children: "paymentMethodCombo", "paymentAmountField", "paymentReferenceField", "addPaymentButton",
// "paymentsList", "coverageLine", "paymentError", "paymentWarning".
class SimpleNotePaymentEntry final : public NotePaymentEntry
{
    Q_OBJECT
public:
    SimpleNotePaymentEntry(QList<data::PaymentMethodRow> methods, const ui::Theme& theme, QWidget* parent = nullptr);

    void setup(const NotePaymentSetup& setup) override;
    QList<payments::PaymentLine> payments() const override { return m_payments; }
    QList<payments::IgtfMethodInfo> methodInfo() const override;
    void setLocked(bool locked) override;
    void clear() override;
    QWidget* firstField() const override;

    // The coverage of what was entered.
    payments::IgtfResult coverage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const data::PaymentMethodRow* currentMethod() const;
    void methodChosen();
    void add();
    void removeCurrent();
    void refresh();
    bool isBolivar(const data::PaymentMethodRow& method) const;
    bool isEuro(const data::PaymentMethodRow& method) const;
    payments::PanelMoney money(double dueBs) const;

    QList<data::PaymentMethodRow> m_methods;
    const ui::Theme& m_theme;
    NotePaymentSetup m_setup;
    QList<payments::PaymentLine> m_payments;
    qint64 m_nextId = 1;
    bool m_locked = false;

    QLabel* m_caption;
    QLabel* m_total;
    QFrame* m_warning;
    QWidget* m_warningHolder;
    QComboBox* m_method;
    QLabel* m_currency;
    QLineEdit* m_amount;
    QLineEdit* m_reference;
    QPushButton* m_add;
    QLabel* m_error;
    QStringListModel* m_rows;
    QListView* m_list;
    QLabel* m_coverage;
};

} // namespace talmir::fiscal
