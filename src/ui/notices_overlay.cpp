/*
 * Draws the visible notices as a stack of cards on top of a window. Each change signalled by the
 * Notices object makes rebuild() drop the cards and make new ones from its visible() list, so the
 * cards keep no state of their own. The window's events, seen through the filter, keep the overlay
 * in its corner and above its siblings. Clicks on a card go back to Notices with the notice's id,
 * and the cards change only when it signals again.
 */
#include "ui/notices_overlay.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace talmir::ui {

namespace {

// Default gives an empty key, which makeCard() takes as no icon.
QString iconKeyFor(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Success:
        return QStringLiteral("pos:check-circle");
    case NoticeKind::Info:
        return QStringLiteral("pos:info");
    case NoticeKind::Warning:
        return QStringLiteral("pos:warning");
    case NoticeKind::Error:
        return QStringLiteral("pos:error");
    case NoticeKind::Loading:
        return QStringLiteral("pos:sync");
    case NoticeKind::Default:
        break;
    }
    return {};
}

} // namespace

NoticesOverlay::NoticesOverlay(Notices& notices, QWidget* window)
    : QWidget(window)
    , m_notices(&notices)
    , m_window(window)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("noticesOverlay"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // The overlay keeps to the size its layout asks for, growing and shrinking with the cards.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    window->installEventFilter(this);
    connect(&notices, &Notices::changed, this, &NoticesOverlay::rebuild);
    // Notices already visible before the connection was made are drawn here, without waiting for a
    // change.
    rebuild();
}

bool NoticesOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    // A child added later (the route's page) must not cover the notices.
    if (watched == m_window && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void NoticesOverlay::rebuild()
{
    // Cards go later: the click that closes one is still being delivered to it.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            // takeAt() removes the card from the layout only; it remains a child of the overlay
            // until deleteLater() takes effect, and would be seen among the new cards if not
            // hidden now.
            card->hide();
            card->deleteLater();
        }
        // The item belongs to whoever took it, and deleting it leaves its widget alone.
        delete item;
    }
    // m_notices turns null once the Notices object is destroyed; the list is then empty and the
    // overlay hides.
    const QList<Notice> shown = m_notices ? m_notices->visible() : QList<Notice> {};
    for (const Notice& notice : shown) {
        QWidget* card = makeCard(notice);
        m_layout->addWidget(card);
        card->show(); // the layout would only show it on the next turn of the event loop
    }
    setVisible(!shown.isEmpty());
    if (!shown.isEmpty()) {
        adjustSize();
        place();
        raise();
    }
}

void NoticesOverlay::place()
{
    // The width must be up to date before x is worked out from it.
    adjustSize();
    // With the cards 356 wide and a margin of 24, a window of 1280 gives 1280 - 356 - 24 = 900.
    // Below 380 the result is negative and 0 is used, so the cards lose their right side and not
    // their left.
    const int x = m_window->width() - width() - margin;
    move(std::max(0, x), margin);
}

QWidget* NoticesOverlay::makeCard(const Notice& notice)
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("notice"));
    card->setProperty("kind", noticeKindName(notice.kind));
    card->setProperty("noticeId", notice.id);
    card->setFixedWidth(cardWidth);
    card->setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(10);

    // An icon text carried by the notice wins over the icon of its kind.
    if (!notice.icon.isEmpty()) {
        auto* icon = plainLabel(notice.icon, card);
        icon->setObjectName(QStringLiteral("noticeIcon"));
        row->addWidget(icon, 0, Qt::AlignTop);
    } else if (const QString key = iconKeyFor(notice.kind); !key.isEmpty()) {
        auto* icon = new AppIcon(key, 20, 20, card);
        icon->setObjectName(QStringLiteral("noticeIcon"));
        row->addWidget(icon, 0, Qt::AlignTop);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = plainLabel(notice.text, card);
    title->setObjectName(QStringLiteral("noticeTitle"));
    title->setWordWrap(true);
    texts->addWidget(title);
    if (!notice.description.isEmpty()) {
        auto* description = plainLabel(notice.description, card);
        description->setObjectName(QStringLiteral("noticeDescription"));
        description->setWordWrap(true);
        texts->addWidget(description);
    }
    row->addLayout(texts, 1);

    // The click handlers keep a copy of the id: `notice` refers to an element of rebuild()'s local
    // list, gone by the time of a click.
    const QString id = notice.id;
    if (notice.action) {
        // Unescaped, an "&" in the label would be taken as a shortcut mark and not be drawn.
        auto* action = new QPushButton(escapeMnemonic(notice.action->label), card);
        action->setObjectName(QStringLiteral("noticeAction"));
        action->setProperty("variant", QStringLiteral("contained"));
        action->setProperty("color", QStringLiteral("primary"));
        // `this` as context ends the connection with the overlay; the test inside covers a Notices
        // object destroyed before it.
        connect(action, &QPushButton::clicked, this, [this, id] {
            if (m_notices)
                m_notices->runAction(id);
        });
        row->addWidget(action, 0, Qt::AlignVCenter);
    }

    auto* close = new QToolButton(card);
    close->setObjectName(QStringLiteral("noticeClose"));
    close->setIcon(appIcon(QStringLiteral("pos:close")));
    close->setIconSize(QSize(14, 14));
    close->setAccessibleName(QStringLiteral("Cerrar"));
    close->setToolTip(QStringLiteral("Cerrar"));
    connect(close, &QToolButton::clicked, this, [this, id] {
        if (m_notices)
            m_notices->dismiss(id);
    });
    row->addWidget(close, 0, Qt::AlignTop);
    return card;
}

} // namespace talmir::ui
