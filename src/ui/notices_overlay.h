#pragma once

#include "core/notices.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace talmir::ui {

// Shows the notices in the top-right corner of a window: newest on top, at most four, each with its
// kind's colours, a close button and its action. It covers only the cards, so the rest of the window
// keeps taking clicks. Texts are shown as plain text.
//
//     auto* overlay = new NoticesOverlay(notices, mainWindow);   // follows the window's size
//
// Each card is a QFrame named "notice" (property "kind": "success", "info", ... and "noticeId"),
// holding labels "noticeIcon", "noticeTitle", "noticeDescription", a button "noticeAction" and a
// tool button "noticeClose"; the theme's style sheet colours them.
class NoticesOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int cardWidth = 356;
    static constexpr int margin = 24;
    static constexpr int spacing = 8;

    NoticesOverlay(Notices& notices, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();
    QWidget* makeCard(const Notice& notice);

    QPointer<Notices> m_notices;
    QWidget* m_window;
    QVBoxLayout* m_layout;
};

} // namespace talmir::ui
