/*
 * Keeps the live notices in one list, newest first, and drops each timed one when its time is
 * over. The kind helpers go through showKind to show, which inserts or replaces by id. Whatever
 * alters the list then calls schedule, which sets the single-shot timer for the earliest expiry,
 * and emits changed() last, so listeners find list and timer already up to date. The timer leads
 * to expire, which sets it again for what remains.
 */
#include "core/notices.h"

#include <algorithm>

namespace talmir {

QString noticeKindName(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Default:
        return QStringLiteral("default");
    case NoticeKind::Info:
        return QStringLiteral("info");
    case NoticeKind::Success:
        return QStringLiteral("success");
    case NoticeKind::Warning:
        return QStringLiteral("warning");
    case NoticeKind::Error:
        return QStringLiteral("error");
    case NoticeKind::Loading:
        return QStringLiteral("loading");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return QStringLiteral("default");
}

Notices::Notices(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Notices::expire);
}

QString Notices::show(Notice notice)
{
    if (notice.id.isEmpty())
        notice.id = QStringLiteral("aviso-%1").arg(m_nextId++);
    Live live { notice, {} };
    // A negative duration counts as zero: the notice is still announced and goes at the next
    // expiry check. Without a duration expiresAt stays invalid, which means no expiry.
    if (notice.duration)
        live.expiresAt = m_clock.now().addMSecs(std::max<qint64>(0, notice.duration->count()));

    // A replacement keeps its place and starts its time again.
    const auto it = std::find_if(m_live.begin(), m_live.end(), [&](const Live& l) { return l.notice.id == notice.id; });
    // The old notice is replaced whole, so its description, icon and action don't carry over.
    if (it != m_live.end())
        *it = std::move(live);
    else
        m_live.prepend(std::move(live));
    schedule();
    emit changed();
    return notice.id;
}

QString Notices::showKind(
    NoticeKind kind, const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    Notice notice;
    notice.id = id;
    notice.kind = kind;
    notice.text = text;
    notice.duration = duration;
    return show(std::move(notice));
}

QString Notices::message(const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    return showKind(NoticeKind::Default, text, duration, id);
}

QString Notices::info(const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    return showKind(NoticeKind::Info, text, duration, id);
}

QString Notices::success(const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    return showKind(NoticeKind::Success, text, duration, id);
}

QString Notices::warning(const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    return showKind(NoticeKind::Warning, text, duration, id);
}

QString Notices::error(const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id)
{
    return showKind(NoticeKind::Error, text, duration, id);
}

QString Notices::loading(const QString& text, const QString& id)
{
    return showKind(NoticeKind::Loading, text, std::nullopt, id);
}

void Notices::dismiss(const QString& id)
{
    const auto removed = m_live.removeIf([&](const Live& l) { return l.notice.id == id; });
    // An unknown or already expired id is ignored, without a signal.
    if (removed == 0)
        return;
    schedule();
    emit changed();
}

void Notices::dismissAll()
{
    if (m_live.isEmpty())
        return;
    m_live.clear();
    schedule();
    emit changed();
}

void Notices::runAction(const QString& id)
{
    const auto notice = find(id);
    if (!notice || !notice->action)
        return;
    // The notice closes before its action runs, so an action may show a new notice under the same
    // id without having it dismissed. An empty function just closes it; a notice with no action
    // stays open.
    const auto run = notice->action->run;
    dismiss(id);
    if (run)
        run();
}

QList<Notice> Notices::visible() const
{
    QList<Notice> shown;
    for (const auto& live : m_live) {
        if (shown.size() == maxVisible)
            break;
        shown.append(live.notice);
    }
    return shown;
}

QList<Notice> Notices::all() const
{
    QList<Notice> notices;
    for (const auto& live : m_live)
        notices.append(live.notice);
    return notices;
}

std::optional<Notice> Notices::find(const QString& id) const
{
    for (const auto& live : m_live) {
        if (live.notice.id == id)
            return live.notice;
    }
    return std::nullopt;
}

void Notices::expire()
{
    const QDateTime now = m_clock.now();
    const auto removed = m_live.removeIf([&](const Live& l) { return l.expiresAt.isValid() && l.expiresAt <= now; });
    // Needed even when nothing was removed: the timer fires once, and it can wake before an expiry
    // because its wait is capped.
    schedule();
    if (removed > 0)
        emit changed();
}

void Notices::schedule()
{
    QDateTime next;
    // Notices beyond the visible ones count too, so they can expire without ever being shown.
    for (const auto& live : std::as_const(m_live)) {
        if (live.expiresAt.isValid() && (!next.isValid() || live.expiresAt < next))
            next = live.expiresAt;
    }
    if (!next.isValid()) {
        m_timer.stop();
        return;
    }
    // An expiry already past gives 0 and fires from the event loop, not inside this call. Longer
    // waits go in stages: a 30-hour notice wakes expire after 24 hours, stays, and is timed again
    // for the remaining 6.
    m_timer.start(std::clamp<qint64>(m_clock.now().msecsTo(next), 0, 24 * 3600 * 1000));
}

} // namespace talmir
