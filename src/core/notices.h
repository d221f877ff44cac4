#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace talmir {

enum class NoticeKind {
    Default,
    Info,
    Success,
    Warning,
    Error,
    Loading,
};

// "success", "info", ...: the name style sheets and logs use.
QString noticeKindName(NoticeKind kind);

struct NoticeAction
{
    QString label;
    std::function<void()> run;
};

inline constexpr std::chrono::milliseconds defaultNoticeDuration { 2'500 };

// One notice. Its texts may come from the server, a customer or a cashier: they are shown as plain
// text, never as markup.
struct Notice
{
    // Empty: a fresh id is given. A notice with the id of a live one replaces it.
    QString id;
    NoticeKind kind = NoticeKind::Default;
    QString text;
    QString description;
    // A short sign shown before the text (an emoji such as "☕"); empty: the kind's own.
    QString icon;
    // How long it stays; none: until dismissed.
    std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration;
    std::optional<NoticeAction> action;
};

// The till's notices (toasts): the newest first, at most four shown, each for its own time
// (2,500 ms unless the caller says otherwise). Time comes from the clock; a timer wakes the model at
// the next expiry, and tests call expire() after moving a manual clock.
//
//     notices.success(u"Venta registrada"_s);
//     notices.info(AVISO_SERVIDOR_LENTO, 8s, u"servidor-lento"_s);   // never stacked: same id
class Notices : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxVisible = 4;

    explicit Notices(const Clock& clock, QObject* parent = nullptr);

    // Shows (or replaces, by id) a notice; returns its id.
    QString show(Notice notice);

    QString message(const QString& text, std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration,
        const QString& id = {});
    QString info(const QString& text, std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration,
        const QString& id = {});
    QString success(const QString& text, std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration,
        const QString& id = {});
    QString warning(const QString& text, std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration,
        const QString& id = {});
    QString error(const QString& text, std::optional<std::chrono::milliseconds> duration = defaultNoticeDuration,
        const QString& id = {});
    // Stays until dismissed (the caller dismisses it when the wait ends).
    QString loading(const QString& text, const QString& id = {});

    void dismiss(const QString& id);
    void dismissAll();
    // Runs the notice's action, after closing it.
    void runAction(const QString& id);

    // What the cashier sees, newest first.
    QList<Notice> visible() const;
    // Every live notice (those beyond the fourth wait, still counting their time).
    QList<Notice> all() const;
    std::optional<Notice> find(const QString& id) const;

    // Drops the notices whose time is over.
    void expire();

signals:
    void changed();

private:
    struct Live
    {
        Notice notice;
        QDateTime expiresAt; // invalid: until dismissed
    };

    QString showKind(
        NoticeKind kind, const QString& text, std::optional<std::chrono::milliseconds> duration, const QString& id);
    void schedule();

    const Clock& m_clock;
    QList<Live> m_live; // newest first
    quint64 m_nextId = 1;
    QTimer m_timer;
};

} // namespace talmir
