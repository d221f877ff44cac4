#pragma once

#include "core/liveness.h"
#include "fiscal/emission_recovery.h"

#include <QDialog>

#include <memory>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace talmir {
class EventBus;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

class RecoveryItemDelegate;
class RecoveryItemsModel;

// "Documentos que quedaron a medias": asks the printer about every emission left in flight and says
// which came out (to be registered with their number, never printed again) and which are still unknown.
// The review runs when the dialog opens and on "Volver a preguntar"; "Registrar esta venta" (a click on
// the row's button, or Enter on the row) hands the sale to the checkout through the event bus and closes.
//
// Children: "reviewing", "allResolved", "printedNotice", "printedList", "unknownNotice", "unknownList",
// "reviewFailed", "askAgainButton", "understoodButton".
class EmissionRecoveryDialog : public QDialog
{
    Q_OBJECT
public:
    EmissionRecoveryDialog(
        EmissionRecovery& recovery, EventBus& bus, const ui::Theme& theme, QWidget* parent = nullptr);
    ~EmissionRecoveryDialog() override;

    // Runs the review again unless one is running.
    void review();
    bool isReviewing() const { return m_reviewing; }

    // The printed rows' list, for the keys and the tests.
    QListView* printedList() const { return m_printedList; }

signals:
    // A review ended (its outcome is on screen).
    void reviewed();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runReview();
    void showItems(const QList<RecoveryItem>& items);
    void showFailure(const QString& message);
    void setReviewing(bool reviewing);
    void registerRow(int row);

    EmissionRecovery& m_recovery;
    EventBus& m_bus;
    const ui::Theme& m_theme;
    bool m_reviewing = false;
    Liveness m_liveness;

    QWidget* m_spinner;
    QWidget* m_allResolved;
    QWidget* m_printedNotice;
    QListView* m_printedList;
    QWidget* m_unknownNotice;
    QListView* m_unknownList;
    QWidget* m_failed;
    QLabel* m_failedText;
    QPushButton* m_askAgain;
    QPushButton* m_understood;
    RecoveryItemsModel* m_printed;
    RecoveryItemsModel* m_unknown;
    RecoveryItemDelegate* m_delegate;
};

} // namespace talmir::fiscal
