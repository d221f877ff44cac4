#pragma once

// The pending-queue panel: slides in at the right of its window, 480 px wide, and lists everything
// still to upload with each record's state; "Reintentar todos" runs an upload round. Texts from the
// server and the records are shown as plain text.
//
//     auto* drawer = new PendingTicketsDrawer(viewer, mainWindow);
//     connect(chip, &QPushButton::clicked, drawer, [drawer] { drawer->setOpen(true); });
//
// Widgets by name: "pendingList" (a list view over the records, PendingCardsModel), on a row whose sale may
// go without its customer a "pendingCard" with "sendWithoutCustomerButton" and, once pressed,
// "confirmWithoutCustomerButton" and "cancelWithoutCustomerButton" (Esc cancels), each with property
// "recordId"; "retryAllButton", "emptyState", "loadingState", "closeButton".

#include "sync/pending_queue.h"

#include <QFrame>

class QKeyEvent;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QWidget;

namespace talmir::sync {

class PendingCardsModel;

// The state of a queued record as a chip: "En cola", "Enviando…" or "Falló (n)".
QLabel* makeSyncStatusChip(const QString& status, qint64 attempts, QWidget* parent = nullptr);

class PendingTicketsDrawer : public QFrame
{
    Q_OBJECT

public:
    static constexpr int drawerWidth = 480;

    PendingTicketsDrawer(PendingQueueViewer& viewer, QWidget* window);

    void setOpen(bool open);
    bool isOpen() const { return m_viewer.isOpen(); }

signals:
    // The panel closed (its button or setOpen(false)).
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void place();
    // Rows whose sale may go without its customer carry a live card with the buttons.
    void syncWayOuts();
    void askWithoutCustomer(const QString& id);
    void cancelWithoutCustomer();
    void focusWayOut(const QString& id);

    PendingQueueViewer& m_viewer;
    QWidget* m_window;
    QPushButton* m_retry;
    QStackedLayout* m_stack;
    QWidget* m_placeholder;
    QProgressBar* m_loading;
    QWidget* m_empty;
    PendingCardsModel* m_model;
    QListView* m_view;
    QString m_confirming; // the sale whose "Enviar sin el cliente" waits for its confirmation
};

} // namespace talmir::sync
