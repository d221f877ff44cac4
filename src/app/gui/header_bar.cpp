/*
 * Draws the till's top bar and keeps it in step with the frame's state and the width of the
 * window. The constructor builds the fixed widgets once; after that a change in the source or a
 * resize of the window calls render(), which gets a new HeaderView from headerView() and copies it
 * into them. Menu buttons are the exception: rebuildMenus() replaces them, but only when the menus
 * differ from those on show. Clicks leave the bar as signals, and m_view holds the view last
 * drawn.
 */
#include "app/gui/header_bar.h"

#include "app/frame_state_source.h"
#include "app/gui/header_menu.h"
#include "ui/app_icon.h"
#include "ui/elided_text.h"
#include "ui/plain_text.h"
#include "ui/svg_image.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// The word becomes the chip's "color" property in showChip(), where style rules can select on it.
// Default, like a value without a case, ends as "default".
QString toneName(ChipTone tone)
{
    switch (tone) {
    case ChipTone::Info:
        return u"info"_s;
    case ChipTone::Success:
        return u"success"_s;
    case ChipTone::Warning:
        return u"warning"_s;
    case ChipTone::Error:
        return u"error"_s;
    case ChipTone::Default:
        break;
    }
    return u"default"_s;
}

QString lookName(ChipLook look)
{
    switch (look) {
    case ChipLook::Filled:
        return u"filled"_s;
    case ChipLook::Outlined:
        return u"outlined"_s;
    case ChipLook::Soft:
        break;
    }
    return u"soft"_s;
}

// The default argument builds a new button at each call. The station chip passes an ElidedButton
// instead, which showChip() later recognises by its type. Without a focus policy, a click on a
// chip leaves the keyboard focus where it was.
QPushButton* makeChip(const QString& name, QPushButton* chip = new QPushButton)
{
    chip->setObjectName(name);
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setIconSize(QSize(14, 14));
    return chip;
}

// The brand's square: the white symbol on a diagonal gradient of the primary colour.
QLabel* brandMark()
{
    auto* mark = new QLabel;
    mark->setObjectName(u"brandMark"_s);
    mark->setFixedSize(36, 36);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(ui::svgImagePixmap(u":/images/talmir-pos-simbolo-blanco.svg"_s, QSize(22, 22)));
    return mark;
}

} // namespace

HeaderBar::HeaderBar(FrameStateSource& source, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_theme(theme)
{
    setObjectName(u"headerBar"_s);
    setFixedHeight(barHeight);
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(12);

    // 1. Brand.
    row->addWidget(brandMark());
    m_brandTexts = new QWidget;
    auto* brandColumn = new QVBoxLayout(m_brandTexts);
    brandColumn->setContentsMargins(0, 0, 0, 0);
    brandColumn->setSpacing(0);
    m_brandTitle = ui::plainLabel(QString());
    m_brandTitle->setObjectName(u"brandTitle"_s);
    m_brandTitle->setFont(theme.font(ui::TextStyle::Subtitle2));
    // Names give way to the figures when the bar runs short: the branch, the station and the user.
    m_brandSubtitle = new ui::ElidedLabel;
    m_brandSubtitle->setObjectName(u"brandSubtitle"_s);
    m_brandSubtitle->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(m_brandSubtitle, u"secondary"_s);
    brandColumn->addWidget(m_brandTitle);
    brandColumn->addWidget(m_brandSubtitle);
    row->addWidget(m_brandTexts);

    // 2. Chips in two rows.
    auto* chips = new QGridLayout;
    chips->setHorizontalSpacing(6);
    chips->setVerticalSpacing(4);
    m_station = makeChip(u"stationChip"_s, new ui::ElidedButton);
    m_fiscal = makeChip(u"fiscalChip"_s);
    m_clock = makeChip(u"clockChip"_s);
    m_rate = makeChip(u"rateChip"_s);
    m_data = makeChip(u"dataChip"_s);
    m_pending = makeChip(u"pendingChip"_s);
    useMonoFont(m_rate, theme, 12, QFont::DemiBold);
    chips->addWidget(m_station, 0, 0);
    chips->addWidget(m_fiscal, 0, 1);
    chips->addWidget(m_clock, 0, 2);
    chips->addWidget(m_rate, 1, 0);
    chips->addWidget(m_data, 1, 1);
    chips->addWidget(m_pending, 1, 2);
    row->addLayout(chips);
    // render() changes this chip's cursor but not its enabled state, so a click arrives here even
    // when it should do nothing; the view last drawn decides.
    connect(m_data, &QPushButton::clicked, this, [this] {
        if (m_view.dataClickable)
            emit dataStatusClicked();
    });
    connect(m_pending, &QPushButton::clicked, this, &HeaderBar::pendingClicked);

    // 3. Gap, 4. menus.
    row->addStretch(1);
    // The menu buttons have a parent of their own, so rebuildMenus() can clear its direct children
    // without touching the rest of the bar.
    m_menuHost = new QWidget;
    m_menuGrid = new QGridLayout(m_menuHost);
    m_menuGrid->setContentsMargins(0, 0, 0, 0);
    m_menuGrid->setHorizontalSpacing(2);
    m_menuGrid->setVerticalSpacing(0);
    row->addWidget(m_menuHost);

    // 5. User, 6. exit.
    m_avatar = new QLabel;
    m_avatar->setObjectName(u"avatar"_s);
    m_avatar->setFixedSize(34, 34);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setTextFormat(Qt::PlainText);
    m_avatar->setFont(theme.font(ui::TextStyle::Subtitle2));
    row->addWidget(m_avatar);
    m_userTexts = new QWidget;
    auto* userColumn = new QVBoxLayout(m_userTexts);
    userColumn->setContentsMargins(0, 0, 0, 0);
    userColumn->setSpacing(0);
    m_role = ui::plainLabel(QString());
    m_role->setObjectName(u"userRole"_s);
    m_role->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(m_role, u"secondary"_s);
    m_name = new ui::ElidedLabel;
    m_name->setObjectName(u"userName"_s);
    m_name->setFont(theme.font(ui::TextStyle::Subtitle2));
    userColumn->addWidget(m_role);
    userColumn->addWidget(m_name);
    row->addWidget(m_userTexts);

    m_logout = new QToolButton;
    m_logout->setObjectName(u"logoutButton"_s);
    m_logout->setIcon(ui::appIcon(u"pos:logout"_s));
    m_logout->setIconSize(QSize(20, 20));
    m_logout->setToolTip(u"Salir"_s);
    m_logout->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_logout);
    connect(m_logout, &QToolButton::clicked, this, &HeaderBar::logoutClicked);

    // The signal covers later changes only, so the first drawing is asked for by hand.
    connect(&source, &FrameStateSource::changed, this, &HeaderBar::render);
    render();
}

// The filter sits on a window that may outlive the bar. m_window is a QPointer, so it is already
// null when the window went first.
HeaderBar::~HeaderBar()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

// The width that counts is the window's. A bar without a parent is its own window and gives its
// own width.
int HeaderBar::windowWidth() const
{
    return window()->width();
}

// The resize is watched and not consumed, so the window still handles it. A resize event comes
// after the geometry has changed, so render() already reads the new width.
bool HeaderBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        render();
    return QWidget::eventFilter(watched, event);
}

// Null when no button with that key is on show. A menu folded into the "more" menu has no button
// of its own.
HeaderMenuButton* HeaderBar::menuButton(const QString& key) const
{
    return m_menuHost->findChild<HeaderMenuButton*>(u"menu-"_s + key);
}

// An ElidedButton gets the whole label and shortens it itself. Other chips take the label as
// button text, where Qt would read "&" as a shortcut mark, hence the escaping.
void HeaderBar::showChip(QPushButton* chip, const ChipView& view)
{
    if (auto* name = qobject_cast<ui::ElidedButton*>(chip)) {
        name->setFullText(view.label);
        name->setBaseToolTip(view.tooltip);
    } else {
        chip->setText(ui::escapeMnemonic(view.label));
        ui::setPlainToolTip(chip, view.tooltip);
    }
    chip->setIcon(view.icon.isEmpty() ? QIcon() : ui::appIcon(view.icon));
    const QString look = lookName(view.look);
    const QString tone = toneName(view.tone);
    // Qt evaluates property selectors when a widget is polished, so a new value shows only after
    // unpolish and polish. That is costly and render() runs at each resize step, so it is done
    // only on a change: from soft/success to soft/error it runs, while a new label alone does not
    // trigger it.
    if (chip->property("chip").toString() != look || chip->property("color").toString() != tone) {
        chip->setProperty("chip", look);
        chip->setProperty("color", tone);
        chip->style()->unpolish(chip);
        chip->style()->polish(chip);
    }
}

void HeaderBar::render()
{
    // The window is known only once the bar is placed in it.
    if (m_window != window()) {
        if (m_window)
            m_window->removeEventFilter(this);
        // A bar moved to another window must stop following the old one, so the filter is removed
        // there before it is installed here.
        m_window = window();
        if (m_window != this)
            m_window->installEventFilter(this);
    }

    // The view is stored whole before the widgets are filled, so view(), the data chip's handler
    // and rebuildMenus() all see the same one.
    m_view = headerView(m_source.state(), windowWidth());
    m_brandTexts->setVisible(m_view.brandTextShown);
    ui::setPlainText(m_brandTitle, m_view.brandTitle);
    m_brandSubtitle->setFullText(m_view.brandSubtitle);

    showChip(m_station, m_view.station);
    showChip(m_fiscal, m_view.fiscal);
    showChip(m_clock, m_view.clock);
    showChip(m_rate, m_view.rate);
    showChip(m_data, m_view.data);
    m_data->setCursor(m_view.dataClickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_pending->setVisible(m_view.pending.has_value());
    if (m_view.pending) {
        showChip(m_pending, *m_view.pending);
        m_pending->setCursor(Qt::PointingHandCursor);
    }

    // m_shownMenus starts empty, and an empty optional differs from any value, so the first
    // render() always builds the buttons.
    if (m_shownMenus != m_view.menus)
        rebuildMenus();

    m_avatar->setText(m_view.user.initials);
    // The tooltip stands in for the name and role while those are hidden; otherwise it is cleared.
    ui::setPlainToolTip(m_avatar, m_view.user.avatarOnly ? m_view.user.tooltip : QString());
    m_userTexts->setVisible(!m_view.user.avatarOnly);
    ui::setPlainText(m_role, m_view.user.role);
    m_name->setFullText(m_view.user.name);
}

void HeaderBar::rebuildMenus()
{
    m_shownMenus = m_view.menus;
    // A button may be the one being clicked: it goes once its event is over, out of sight until then.
    for (auto* button : m_menuHost->findChildren<HeaderMenuButton*>(Qt::FindDirectChildrenOnly)) {
        m_menuGrid->removeWidget(button);
        button->hide();
        // The button lives on until the event loop deletes it. Without its name, menuButton()
        // cannot return it in place of its successor.
        button->setObjectName(QString());
        button->deleteLater();
    }
    QList<HeaderMenu> menus = m_view.menus.shown;
    if (m_view.menus.more)
        menus << *m_view.menus.more;
    // Two rows, the upper one filled first: 5 menus give (5 + 1) / 2 = 3 columns, so indexes 0 to
    // 2 go to row 0, and 3 and 4 to row 1, columns 0 and 1.
    const int columns = int((menus.size() + 1) / 2);
    for (int i = 0; i < menus.size(); ++i) {
        auto* button = new HeaderMenuButton(menus[i], m_theme, m_menuHost);
        connect(button, &HeaderMenuButton::chosen, this, &HeaderBar::menuChosen);
        m_menuGrid->addWidget(button, i / std::max(1, columns), i % std::max(1, columns));
    }
}

} // namespace talmir
