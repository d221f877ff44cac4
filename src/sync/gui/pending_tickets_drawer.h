#pragma once

// The pending-queue panel: slides in at the right of its window, 480 px wide, and lists everything
// still to upload with each record's state; "Reintentar todos" runs an upload round. Texts from the
// server and the records are shown as plain text.
//
//     auto* drawer = new PendingTicketsDrawer(viewer, mainWindow);
//     connect(chip, &QPushButton::clicked, drawer, [drawer] { drawer->setOpen(true); });
//
// Widgets by name: "pendingCard" (one per record, property "recordId"), inside it "titleChip",
// "statusChip", "cardDetail", "cardAmount", "cardTime", "cardError", "cardWaiting",
// "sendWithoutCustomerButton" and, once pressed, "confirmWithoutCustomerButton" and
// "cancelWithoutCustomerButton" (Esc cancels); "retryAllButton", "emptyState", "loadingState", "closeButton".

#include "sync/pending_queue.h"

#include <QFrame>

class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace talmir::sync {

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

private:
    void rebuild();
    void place();
    QWidget* makeCard(const PendingCard& card);
    void addWayOut(const PendingCard& card, QWidget* frame, QVBoxLayout* layout);
    void askWithoutCustomer(const QString& id);
    void cancelWithoutCustomer();

    PendingQueueViewer& m_viewer;
    QWidget* m_window;
    QPushButton* m_retry;
    QWidget* m_listHost;
    QVBoxLayout* m_list;
    QString m_confirming; // the sale whose "Enviar sin el cliente" waits for its confirmation
};

} // namespace talmir::sync
