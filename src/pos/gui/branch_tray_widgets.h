#pragma once

// The branch tray on screen: the list of sales other tills left waiting (with "Tomar"), and the dialog
// that leaves a parked sale for them with a note.
//
// Children: "trayList", "trayStatus", "trayEntries", "takeButton", "loadTaken"; "leaveInTrayDialog",
// "noteField", "leaveButton", "cancel".

#include "pos/branch_tray.h"
#include "ui/theme.h"

#include <QDialog>
#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace talmir::pos::gui {

class BranchTrayList : public QWidget
{
    Q_OBJECT

public:
    BranchTrayList(const BranchTray& tray, const ui::Theme& theme, QWidget* parent = nullptr);

    void setCartBusy(bool busy);
    void setNow(qint64 nowMs);
    // A take is running (one at a time).
    void setTaking(const QString& id);
    QStringList shownIds() const;

signals:
    void takeRequested(const QString& id);

private:
    void refresh();

    const BranchTray& m_tray;
    bool m_cartBusy = false;
    qint64 m_nowMs = 0;
    QString m_taking;
    QLabel* m_intro;
    QLabel* m_status;
    QListWidget* m_entries;
    QPushButton* m_take;
    QPushButton* m_load;
};

class LeaveInTrayDialog : public QDialog
{
    Q_OBJECT

public:
    LeaveInTrayDialog(const ParkedSale& sale, int hours, const ui::Theme& theme, QWidget* parent = nullptr);
    QString note() const;
    void setSending(bool sending);
    bool sending() const { return m_sending; }

signals:
    void confirmed(const QString& note);

protected:
    void reject() override;

private:
    QPlainTextEdit* m_note;
    QPushButton* m_leave;
    QPushButton* m_cancel;
    bool m_sending = false;
};

} // namespace talmir::pos::gui
