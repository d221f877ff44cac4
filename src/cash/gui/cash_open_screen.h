#pragma once

// "Abre tu jornada": what the sales route shows while the terminal has no open shift. It checks for a
// fiscal day left without its Z (a warning and the Z, never a block), offers the bills the last closing
// left as float, counts the rest of the float bill by bill with serials, takes the bolívares and the
// notes, and opens the shift online or offline.
//
// Keyboard first: Tab walks the form top to bottom; in the counts Enter and the arrows move between
// fields; Ctrl+Enter (or Enter on the button) opens the shift.
//
// Widgets by name: "openHeading", "openTerminal", "zNotice", "zButton", "openIntro", "floatPanel",
// "countGrid", "floatTotal", "openNotes", "permissionWarning", "openButton".

#include "cash/cash_opening.h"
#include "cash/daily_z_check.h"
#include "cash/pending_float.h"
#include "station/terminal_context.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class CashCountGrid;
class NoticePanel;
class PendingFloatPanel;

struct CashOpenScreenContext
{
    CashOpeningContext opening;
    DailyZContext dailyZ;
    PendingFloatContext floats;
    // The station's branch and terminal; none while unknown.
    std::function<std::optional<TerminalSelection>()> selection {};
    // The signed-in user; none while nobody is.
    std::function<std::optional<SessionUser>()> user {};
    // Opens the fiscal Z closing; calls back when it is closed (the check runs again).
    std::function<void(std::function<void()> onClosed)> openZReport {};
    QTimeZone zone = QTimeZone::systemTimeZone();
};

class CashOpenScreen : public QWidget
{
    Q_OBJECT

public:
    CashOpenScreen(CashOpenScreenContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~CashOpenScreen() override;

    // Runs the daily Z check and loads the float again (the screen does both when it is made).
    void reload();
    void runDailyZCheck();
    const std::optional<DailyZState>& dailyZ() const { return m_dailyZ; }
    bool floatLoaded() const { return m_floatLoaded; }
    bool isOpening() const { return m_busy; }
    PendingFloatPanel* floatPanel() const { return m_floatPanel; }
    CashCountGrid* countGrid() const { return m_grid; }
    // The form as it stands.
    OpeningForm form() const;

    // "Abrir jornada".
    void open();

signals:
    // The shift is open (the sales route follows the current-session query).
    void opened(const talmir::cash::OpeningResult& result);
    void dailyZChecked();
    void floatChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDailyZ(const DailyZState& state);
    void showFloat(const QList<PendingFloatBill>& fondo);
    void loadFloat();
    void refresh();
    void setBusy(bool busy);
    void finishOpening(const OpeningResult& result);

    struct Flows;
    CashOpenScreenContext m_context;
    const ui::Theme& m_theme;
    std::optional<DailyZState> m_dailyZ;
    int m_zRun = 0;
    int m_floatRun = 0;
    bool m_floatLoaded = false;
    bool m_busy = false;
    bool m_opened = false;
    QLabel* m_heading;
    QLabel* m_terminal;
    NoticePanel* m_zNotice;
    QPushButton* m_zButton;
    PendingFloatPanel* m_floatPanel;
    CashCountGrid* m_grid;
    QLabel* m_floatTotal;
    QLineEdit* m_notes;
    NoticePanel* m_permission;
    QPushButton* m_open;
};

} // namespace talmir::cash
