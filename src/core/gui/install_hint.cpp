/*
 * Catches the station-equipment shortcut while a screen is visible and answers it with a notice,
 * by creating the key catcher when the screen is shown and deleting it when it is hidden.
 */
#include "core/gui/install_hint.h"

#include "core/notices.h"
#include "station/pairing_form.h"
#include "ui/shortcut_keys.h"

#include <QEvent>

namespace talmir {

InstallHint::InstallHint(QWidget* screen, QString text, Notices& notices)
    : QObject(screen)
    , m_screen(screen)
    , m_text(std::move(text))
    , m_notices(notices)
{
    screen->installEventFilter(this);
    // A screen that is already visible may send no further Show event, so the keys are taken at
    // once.
    if (screen->isVisible())
        take();
}

InstallHint::~InstallHint()
{
    release();
}

bool InstallHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_screen) {
        if (event->type() == QEvent::Show)
            take();
        else if (event->type() == QEvent::Hide)
            release();
    }
    return false;
}

void InstallHint::take()
{
    // Made anew at each showing, so that this screen's catcher is the newest and gets the key.
    release();
    m_keys = new ui::ShortcutKeys({ WindowShortcut::StationEquipment }, this);
    connect(m_keys, &ui::ShortcutKeys::activated, this, &InstallHint::show);
}

void InstallHint::release()
{
    // Deleting null does nothing, so release() may run twice, as on hiding and then in the
    // destructor.
    delete m_keys;
    m_keys = nullptr;
}

void InstallHint::show()
{
    m_notices.info(m_text, INSTALL_HINT_DURATION, QLatin1String(INSTALL_HINT_NOTICE_ID));
}

} // namespace talmir
