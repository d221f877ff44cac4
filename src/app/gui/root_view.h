#pragma once

#include "app/app_root.h"
#include "app/frame_actions.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedLayout;

namespace talmir {

class AppServices;
class CapsLockProbe;
class MainFrame;
namespace ui {
class ShortcutKeys;
}

struct RootViewContext
{
    AppServices& services;
    AppRoot& root;
    const ui::Theme& theme;
    std::shared_ptr<CapsLockProbe> capsLock;
    ui::ShortcutKeys* frameKeys = nullptr; // F1, F9, Ctrl+Alt+I for the frame; may be null
    SupervisorPrompt supervisor {};
    // The page inside the frame's screen zone; empty: the sales route.
    std::function<QWidget*(QWidget* parent)> screen {};
};

// What the window shows, following the root: the splash while loading (saying what the till waits for),
// the pairing screen of an unpaired till, the splash of the guards, the sign-in page, the main frame, the page for an
// unknown address, or the error page. Each page is made afresh when it opens, and the one it replaces goes once its
// event is over (its forms may still be waiting on something).
//
// Pages by name: "loadingPage", "errorPage", "pairingScreen" (then "stationSetupChecklist"), "splashScreen",
// "signInPage", "mainFrame", "notFoundPage".
class RootView : public QWidget
{
    Q_OBJECT

public:
    explicit RootView(RootViewContext context, QWidget* parent = nullptr);

    QWidget* current() const { return m_current; }
    MainFrame* frame() const;

signals:
    // A page is shown.
    void shown(talmir::RootPage page);

private:
    void show(RootPage page);
    QWidget* makePage(RootPage page);
    // After a successful pairing, in place of the pairing screen until its "Listo" restarts the front end.
    void showChecklist();
    QWidget* makeErrorPage();
    QWidget* makeNotFoundPage();
    QWidget* makeSplash(const QString& name);

    RootViewContext m_context;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_focusOnShow;
};

} // namespace talmir
