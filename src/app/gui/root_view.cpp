/*
 * Keeps one page of the program in a stacked layout and swaps it when the root announces another.
 * A swap builds the new page, puts it on top, retires the old one, gives the keyboard focus to a
 * widget the page may have named, and then emits shown(). The buttons and signals wired here
 * mostly call the root, whose pageChanged signal leads back to show(). The set-up checklist after
 * pairing is the exception: this view puts it in place itself.
 */
#include "app/gui/root_view.h"

#include "app/app_services.h"
#include "app/gui/main_frame.h"
#include "app/gui/station_setup_checklist.h"
#include "core/gui/caps_lock.h"
#include "core/gui/pairing_screen.h"
#include "core/gui/sign_in_page.h"
#include "ui/plain_text.h"
#include "ui/svg_image.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QLabel* svgLabel(const QString& path, QSize size)
{
    auto* label = new QLabel;
    label->setPixmap(ui::svgImagePixmap(path, size));
    label->setFixedSize(size);
    return label;
}

} // namespace

RootView::RootView(RootViewContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(u"rootView"_s);
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(&m_context.root, &AppRoot::pageChanged, this, &RootView::show);
    // The label is looked up by name in whatever page is current, so a page without one simply
    // lets the text pass.
    connect(&m_context.root, &AppRoot::waitingChanged, this, [this](const QString& text) {
        if (auto* status = m_current ? m_current->findChild<QLabel*>(u"splashStatus"_s) : nullptr)
            ui::setPlainText(status, text);
    });
    // The signal only tells later changes, so the page the root is already on is shown by hand,
    // once the stack exists.
    show(m_context.root.page());
}

MainFrame* RootView::frame() const
{
    // Null while another kind of page is current, so callers must check the result.
    return qobject_cast<MainFrame*>(m_current.data());
}

void RootView::show(RootPage page)
{
    QWidget* next = makePage(page);
    // The new page goes on top before the old one leaves, so the stack is not empty in between.
    // The old page may be the sender of the signal that led here, as with signedIn, so it must not
    // be deleted on the spot.
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_current) {
        m_stack->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = next;
    // The page is in the stack only now, so the focus is asked for again here. Clearing the
    // pointer keeps a later swap from focusing a widget of an earlier page.
    if (m_focusOnShow) {
        m_focusOnShow->setFocus(Qt::OtherFocusReason);
        m_focusOnShow.clear();
    }
    emit shown(page);
}

void RootView::showChecklist()
{
    // The checklist has no RootPage value, so it bypasses makePage() and shown() is not emitted
    // for it. It still becomes m_current, which lets the next show() retire it like any other
    // page.
    auto* checklist = new StationSetupChecklist(m_context.services, m_context.theme);
    connect(checklist, &StationSetupChecklist::listo, &m_context.root, [root = &m_context.root] { root->reload(); });
    m_stack->addWidget(checklist);
    m_stack->setCurrentWidget(checklist);
    if (m_current) {
        m_stack->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = checklist;
    checklist->setFocus(Qt::OtherFocusReason);
}

QWidget* RootView::makePage(RootPage page)
{
    AppServices& services = m_context.services;
    switch (page) {
    case RootPage::Loading:
        // Never an empty window: the splash from the first frame, saying what the till waits for.
        return makeSplash(u"loadingPage"_s);
    case RootPage::Failed:
        return makeErrorPage();
    case RootPage::Pairing: {
        auto* screen = new PairingScreen(services.terminals(), services.notices(), m_context.theme);
        screen->setObjectName(u"pairingScreen"_s);
        // The station's set-up checklist follows; its last button starts the front end again, paired.
        connect(screen, &PairingScreen::paired, this, &RootView::showChecklist, Qt::QueuedConnection);
        return screen;
    }
    case RootPage::Splash:
        return makeSplash(u"splashScreen"_s);
    case RootPage::SignIn: {
        // A caps lock probe given in the context wins; the system's is used only when there is
        // none.
        auto* signIn = new SignInPage(services.session(), services.storage(), services.notices(), m_context.theme,
            m_context.capsLock ? m_context.capsLock : systemCapsLockProbe(), services.config().productName);
        signIn->setObjectName(u"signInPage"_s);
        connect(signIn, &SignInPage::signedIn, &m_context.root, &AppRoot::signInFinished);
        return signIn;
    }
    case RootPage::Dashboard:
        // The members are filled by position, so this list must follow the order of the fields in
        // MainFrameContext.
        return new MainFrame(MainFrameContext {
            services, m_context.root, m_context.theme, m_context.frameKeys, m_context.supervisor, m_context.screen });
    case RootPage::NotFound:
        return makeNotFoundPage();
    }
    // Reached only by a value that matches no case above. show() uses the result without a null
    // check, so a blank widget is returned instead of nothing.
    auto* empty = new QWidget;
    empty->setObjectName(u"loadingPage"_s);
    return empty;
}

QWidget* RootView::makeErrorPage()
{
    // Its own dark page: it must read well whatever broke the theme.
    auto* page = new QWidget;
    page->setObjectName(u"errorPage"_s);
    page->setAutoFillBackground(true);
    auto* box = new QWidget(page);
    box->setObjectName(u"errorBox"_s);
    box->setMaximumWidth(960);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(32, 32, 32, 32);
    const auto& failure = m_context.root.failure();
    // The root may hold no failure; the page is then built from empty details with the last member
    // set, so the code below needs no separate path.
    const ScreenFailure shown = failure.value_or(ScreenFailure { {}, {}, {}, true });
    auto* heading = ui::plainLabel(failureHeading(shown));
    heading->setObjectName(u"errorHeading"_s);
    QFont font = heading->font();
    font.setPixelSize(24);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    if (const QString line = failureLine(shown); !line.isEmpty()) {
        auto* message = ui::plainLabel(line);
        message->setObjectName(u"errorMessage"_s);
        message->setWordWrap(true);
        column->addWidget(message);
    }
    // The stack keeps its line breaks and scrolls sideways, and the height limit stops a long one
    // from pushing the hint and the button off the box.
    if (!shown.unknown && !shown.stack.isEmpty()) {
        auto* stack = new QPlainTextEdit(shown.stack);
        stack->setObjectName(u"errorStack"_s);
        stack->setReadOnly(true);
        stack->setLineWrapMode(QPlainTextEdit::NoWrap);
        stack->setMaximumHeight(200);
        stack->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        column->addWidget(stack);
    }
    // Read once, so the hint and the button agree: without a retry the text tells the cashier to
    // reopen the program, and no button is made.
    const bool retry = m_context.root.canRetryDatabase();
    auto* hint = ui::plainLabel(retry ? u"Si vuelve a pasar, llame a soporte: los detalles quedaron en el registro."_s
                                      : u"Cierre y vuelva a abrir TALMIR POS. Si vuelve a pasar, llame a soporte: los "
                                        u"detalles quedaron en el registro."_s);
    hint->setWordWrap(true);
    column->addWidget(hint);
    if (retry) {
        // A database that was busy or locked a moment ago may open now: no need to leave the program.
        auto* again = new QPushButton(u"Reintentar"_s);
        again->setObjectName(u"retryButton"_s);
        again->setProperty("variant", u"contained"_s);
        again->setProperty("color", u"primary"_s);
        connect(again, &QPushButton::clicked, &m_context.root, &AppRoot::retryDatabase);
        column->addSpacing(8);
        column->addWidget(again, 0, Qt::AlignLeft);
        again->setFocus(Qt::OtherFocusReason);
        m_focusOnShow = again;
    }

    auto* outer = new QVBoxLayout(page);
    // The spare height is split 1 to 2, which puts the box above the middle: 600 px to spare leave
    // 200 above it and 400 below.
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(2);
    return page;
}

QWidget* RootView::makeNotFoundPage()
{
    auto* page = new QWidget;
    page->setObjectName(u"notFoundPage"_s);
    page->setWindowTitle(u"Página no encontrada | Error - "_s + m_context.services.config().productName);
    // The logo is a way home.
    auto* logo = new QPushButton;
    logo->setObjectName(u"homeLogo"_s);
    logo->setFlat(true);
    logo->setCursor(Qt::PointingHandCursor);
    logo->setAccessibleName(u"TALMIR POS"_s);
    logo->setIcon(QIcon(ui::svgImagePixmap(u":/images/talmir-pos-horizontal.svg"_s, QSize(160, 44))));
    logo->setIconSize(QSize(160, 44));
    logo->setFixedSize(160, 44);
    logo->setProperty("variant", u"bare"_s);
    // Logo and button both ask the root for the same path and leave this page alone; it goes when
    // the root announces the next one.
    connect(logo, &QPushButton::clicked, &m_context.root, [root = &m_context.root] { root->navigate(paths::root); });

    auto* heading = ui::plainLabel(u"Página no encontrada"_s);
    QFont font = heading->font();
    font.setPixelSize(28);
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    auto* text
        = ui::plainLabel(u"No pudimos encontrar la página que busca. Revise que la dirección esté bien escrita."_s);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto* home = new QPushButton(u"Ir al inicio"_s);
    home->setObjectName(u"homeButton"_s);
    home->setProperty("variant", u"contained"_s);
    home->setProperty("size", u"large"_s);
    connect(home, &QPushButton::clicked, &m_context.root, [root = &m_context.root] { root->navigate(paths::root); });

    auto* content = new QWidget;
    content->setMaximumWidth(448);
    auto* column = new QVBoxLayout(content);
    column->addWidget(heading);
    column->addWidget(text);
    column->addSpacing(24);
    column->addWidget(home, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->addWidget(logo, 0, Qt::AlignLeft);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    return page;
}

QWidget* RootView::makeSplash(const QString& name)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* box = new QWidget(page);
    // The box has no layout, so the logo is placed by hand: (120 - 64) / 2 = 28 on both axes. A
    // change to either size needs a new offset.
    box->setFixedSize(120, 120);
    auto* logo = svgLabel(u":/images/talmir-pos-simbolo.svg"_s, QSize(64, 64));
    logo->setParent(box);
    logo->move(28, 28);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The logo breathes: dim over 2 s, then a 1 s pause, forever.
    auto* effect = new QGraphicsOpacityEffect(logo);
    logo->setGraphicsEffect(effect);
    // Owned by the page, so the endless animation ends when the page is deleted.
    auto* pulse = new QSequentialAnimationGroup(page);
    auto* breathe = new QPropertyAnimation(effect, "opacity");
    breathe->setDuration(2000);
    breathe->setEasingCurve(QEasingCurve::InOutQuad);
    // The keys are fractions of the eased progress, not of the time. With InOutQuad, 0.25 is
    // reached after about 707 ms instead of 500, 0.5 at 1000 ms and 0.75 at about 1293 ms; the
    // logo stays at 0.48 between the first two and is fully opaque again from the third.
    breathe->setKeyValues({ { 0.0, 1.0 }, { 0.25, 0.48 }, { 0.5, 0.48 }, { 0.75, 1.0 }, { 1.0, 1.0 } });
    pulse->addAnimation(breathe);
    pulse->addPause(1000);
    pulse->setLoopCount(-1);
    pulse->start();

    // What the till waits for, so that a slow server or a long first open is never a silent window.
    auto* status = ui::plainLabel(m_context.root.waiting());
    // The constructor's waitingChanged handler finds the label by this name; renaming it in one
    // place only would freeze the text at its first value.
    status->setObjectName(u"splashStatus"_s);
    status->setAlignment(Qt::AlignCenter);
    ui::setTone(status, u"secondary"_s);

    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(box, 0, Qt::AlignCenter);
    layout->addWidget(status, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace talmir
