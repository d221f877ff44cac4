/*
 * Holds the state that listing, selling and releasing share, on top of services supplied by the
 * caller. The owner builds the dialog, calls start() to fill the rows, and learns through the
 * signals that a request has ended.
 */
#pragma once

// "Separados para esta tienda": the branch's active reservations, each sold through the sales screen
// ("Vender", Enter) or released ("✕", Delete).
//
// Children: "reservationsMessage", "reservationsList", "reservationSellButton", "reservationReleaseButton",
// "reservationsCloseButton".

#include "core/liveness.h"
#include "documents/reservations.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHash>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;

namespace talmir {
class BackendClient;
class Notices;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::documents::gui {

struct ReservationsContext
{
    // Held by reference: the client, database and notices must outlive the dialog.
    BackendClient& client;
    db::Database& db;
    Notices& notices;
    QString branchId {};
};

class ReservationsDialog : public QDialog
{
    Q_OBJECT

public:
    ReservationsDialog(ReservationsContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~ReservationsDialog() override;

    void start();
    const QList<Reservation>& reservations() const { return m_rows; }

signals:
    void listed();
    // A release ended, with success or failure.
    void released();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> runList();
    QCoro::Task<> runRelease(int row);
    void sell(int row);
    void showRows();
    QString productName(const Reservation& reservation) const;

    ReservationsContext m_context;
    QLabel* m_message;
    QListWidget* m_list;
    QPushButton* m_sell;
    QPushButton* m_release;
    QPushButton* m_close;
    QList<Reservation> m_rows;
    QHash<QString, QString> m_names;
    // Id of the reservation whose release is in progress; empty when none is.
    QString m_releasing;
    // Ended in the destructor, so a coroutine resuming later can tell that the dialog is gone.
    Liveness m_liveness;
};

} // namespace talmir::documents::gui
