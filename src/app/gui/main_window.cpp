/*
 * Builds the window around a stack of pages that starts with a loading label, and applies position
 * and state when it is shown. The constructor only prepares it; showAsConfigured() makes it
 * visible, and routes() gives other code the stack.
 */
#include "app/gui/main_window.h"

#include <QLabel>
#include <QScreen>
#include <QStackedWidget>

namespace talmir {

MainWindow::MainWindow(const ApplicationConfig& config, QWidget* parent)
    : QMainWindow(parent)
    , m_config(config)
    , m_routes(new QStackedWidget(this))
{
    setObjectName(config.window.label);
    setWindowTitle(config.window.title);
    setMinimumSize(config.window.minimumSize);
    resize(config.window.size);
    setCentralWidget(m_routes);

    auto* loading = new QLabel(QStringLiteral("Cargando…"), m_routes);
    loading->setAlignment(Qt::AlignCenter);
    m_routes->addWidget(loading);
}

void MainWindow::showAsConfigured()
{
    // The configured size is centred in the screen's available area: 1440 x 900 in 1920 x 1040 at
    // the origin lands at (240, 70).
    if (m_config.window.center) {
        if (const QScreen* screen = this->screen()) {
            QRect frame(QPoint(), m_config.window.size);
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    Qt::WindowStates state = Qt::WindowNoState;
    if (m_config.window.maximized)
        state |= Qt::WindowMaximized;
    if (m_config.window.fullscreen)
        state |= Qt::WindowFullScreen;
    // Set before show(), so the window opens straight in its final state.
    setWindowState(state);
    show();
}

void MainWindow::setFullScreen(bool on)
{
    // Leaving full screen keeps the maximised state underneath.
    setWindowState(on ? (windowState() | Qt::WindowFullScreen) : (windowState() & ~Qt::WindowFullScreen));
}

bool MainWindow::isFullScreenOn() const
{
    return windowState().testFlag(Qt::WindowFullScreen);
}

} // namespace talmir
