#pragma once

// "Sincronizando catálogo": a bootstrap run in front of the user, with its progress and current step;
// on failure the problem, what to do, and the way out that fits (retry, go on offline, sign out). It
// cannot be closed with Escape and has no close button of its own. Shown window-modal, never exec().
//
//     auto* dialog = new BootstrapDialog(context, mainWindow);
//     connect(dialog, &BootstrapDialog::closed, frame, &MainFrame::refreshDataStatus);
//     dialog->start(branchId, terminalId, true);   // from the frame's data status: forced
//
// Widgets by name: "dialogTitle", "progress", "caption", "successLine", "problemWhatToDo",
// "lastSyncLine", "noDataText", "retryButton", "skipButton", "signOutButton".

#include "sync/bootstrap_dialog_model.h"

#include <QDialog>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace talmir::ui {
class AppIcon;
}

namespace talmir::sync {

class BootstrapDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 440;

    explicit BootstrapDialog(BootstrapDialogContext context, QWidget* parent = nullptr);

    // Opens the dialog and starts a run for the branch (nothing runs without one).
    void start(const QString& branchId, const QString& terminalId, bool force, bool allowSkipOnFailure = true);

    BootstrapDialogModel& model() { return m_model; }

signals:
    // After a good run (1 s later) or "Seguir sin conexión".
    void closed();

public slots:
    void reject() override; // Escape does not close it

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void finish();

    BootstrapDialogModel m_model;
    ui::AppIcon* m_icon;
    QLabel* m_title;
    QWidget* m_running;
    QProgressBar* m_progress;
    QLabel* m_caption;
    QLabel* m_success;
    QWidget* m_failed;
    QFrame* m_whatToDoBox;
    QLabel* m_whatToDo;
    QLabel* m_lastSync;
    QLabel* m_noData;
    QPushButton* m_retry;
    QPushButton* m_skip;
    QPushButton* m_signOut;
};

} // namespace talmir::sync
