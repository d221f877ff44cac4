/*
 * Drives one update attempt as a coroutine, from the check through the installation to the restart
 * notice. The liveness watch is handed to the coroutine by value, so it can still be asked after
 * this object is gone. After each wait the coroutine asks it before touching any member.
 */
#include "app/auto_update.h"

#include "core/notices.h"
#include "platform/relauncher.h"
#include "platform/updater.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcAutoUpdate, "talmir.update")

const QString AutoUpdate::restartLabel = u"Reiniciar ahora"_s;
const QString AutoUpdate::noticeDescription = u"Reinicie el POS para aplicar los cambios."_s;

QString AutoUpdate::noticeTitle(const QString& version)
{
    return u"Actualización "_s + version + u" lista"_s;
}

AutoUpdate::AutoUpdate(Updater& updater, Relauncher& relauncher, Notices& notices, QObject* parent)
    : QObject(parent)
    , m_updater(updater)
    , m_relauncher(relauncher)
    , m_notices(notices)
{ }

AutoUpdate::~AutoUpdate()
{
    // A coroutine still waiting sees its watch ended when it resumes and leaves the members alone.
    m_liveness.end();
}

void AutoUpdate::start()
{
    if (m_started)
        return;
    // Set before the run, which executes at once up to its first wait.
    m_started = true;
    run(this, m_liveness.watch());
}

QCoro::Task<> AutoUpdate::run(AutoUpdate* self, Liveness::Watch watch)
{
    try {
        const auto release = co_await self->m_updater.check();
        if (release && !watch.ended()) {
            co_await self->m_updater.downloadAndInstall(*release);
            if (!watch.ended()) {
                Notice notice;
                notice.id = u"actualizacion-lista"_s;
                notice.kind = NoticeKind::Success;
                notice.text = noticeTitle(release->version);
                notice.description = noticeDescription;
                notice.duration = std::nullopt;
                // The button may be pressed after this object is gone, so the action holds the
                // relauncher itself, which must outlive the notice.
                Relauncher* relauncher = &self->m_relauncher;
                notice.action = NoticeAction { restartLabel, [relauncher] {
                                                  // The press comes long after the coroutine has
                                                  // ended, so its outer handler cannot catch this
                                                  // failure.
                                                  try {
                                                      relauncher->relaunch();
                                                  } catch (const std::exception& error) {
                                                      qCWarning(lcAutoUpdate) << "[auto-update]" << error.what();
                                                  }
                                              } };
                self->m_notices.show(notice);
            }
        }
    } catch (const std::exception& error) {
        qCWarning(lcAutoUpdate) << "[auto-update]" << error.what();
    }
    // Reached as well when there was no release or a step failed; the flag is set first so that
    // listeners already read it as true.
    if (!watch.ended()) {
        self->m_finished = true;
        emit self->finished();
    }
}

} // namespace talmir
