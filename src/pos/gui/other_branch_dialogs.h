#pragma once

// The two dialogs the sales screen opens for a product it cannot sell as asked: the alternatives in
// stock here (same active ingredient or same therapeutic action), picked with the arrows and Enter or a
// click; and the reservation of the goods in another branch for a customer. Both are the screen's: they
// show what they are given and report what the cashier chose.
//
// Children: AlternativesDialog "alternativesTitle", "alternativesState", "alternativesList", "closeButton";
// ReservationDialog "reservationTitle", "reservationLine", "reservationNote", "quantityField",
// "documentField", "nameField", "customerHint", "reservationError", "cancelButton", "reserveButton".

#include "core/liveness.h"
#include "pos/other_branches.h"
#include "pos/pos_types.h"
#include "ui/theme.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTimer;

namespace talmir {
class Notices;
}

namespace talmir::pos::gui {

class AlternativesModel;

class AlternativesDialog : public QDialog
{
    Q_OBJECT

public:
    AlternativesDialog(
        const CatalogItem& product, std::optional<double> rate, const ui::Theme& theme, QWidget* parent = nullptr);
    ~AlternativesDialog() override;

    void setAlternatives(const QList<Alternative>& alternatives);
    void setFailed();
    QListView* list() const { return m_list; }
    // The product chosen, once the dialog closed on it.
    const std::optional<CatalogItem>& picked() const { return m_picked; }

private:
    void pick(int row);

    AlternativesModel* m_model;
    QLabel* m_state;
    QListView* m_list;
    std::optional<CatalogItem> m_picked;
};

// What the reservation dialog asks of the screen.
struct ReservationDeps
{
    Notices& notices;
    // The branch's units now; the chip's until it answers.
    std::function<QCoro::Task<double>()> reloadAvailable {};
    // The customer with that document, or none.
    std::function<QCoro::Task<std::optional<documents::CustomerRecord>>(QString doc)> lookUp {};
    std::function<QCoro::Task<ReservationOutcome>(double quantity, QString doc, QString name)> reserve {};
};

class ReservationDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kLookupPauseMs = 350;

    ReservationDialog(ReservationTarget target, const std::optional<PosCustomer>& customer, ReservationDeps deps,
        const ui::Theme& theme, QWidget* parent = nullptr);
    ~ReservationDialog() override;

    double available() const { return m_available; }
    bool saving() const { return m_saving; }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    QCoro::Task<> reload();
    QCoro::Task<> lookUp(QString doc, quint64 generation);
    QCoro::Task<> submit();
    void showError(const QString& text);

    ReservationTarget m_target;
    ReservationDeps m_deps;
    double m_available = 0;
    bool m_saving = false;
    bool m_nameKnown = false;
    quint64 m_lookup = 0;
    QLabel* m_line;
    QLineEdit* m_quantity;
    QLineEdit* m_document;
    QLineEdit* m_name;
    QLabel* m_hint;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_reserve;
    QTimer* m_pause;
    Liveness m_liveness;
};

} // namespace talmir::pos::gui
