/*
 * Fills the dialog once, in the constructor, with one row per entry of the shortcut table, and
 * works out its size and place anew at each show. The rows sit in a scroll area between a fixed
 * title and a fixed button, so a small window costs only scrolling. The ways to close it lead to a
 * hide, and the hide is where closed() is emitted.
 */
#include "ui/shortcuts_help_dialog.h"

#include "core/shortcuts.h"
#include "ui/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talmir::ui {

namespace {

QFont keyCapFont()
{
    QFont f;
    f.setFamilies({ QStringLiteral("IBM Plex Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace") });
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(13);
    f.setBold(true);
    return f;
}

} // namespace

ShortcutsHelpDialog::ShortcutsHelpDialog(QWidget* parent)
    // A popup closes on a click outside it, as the page's dialogs close on their backdrop.
    : QDialog(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("shortcutsHelp"));
    setWindowTitle(QStringLiteral("Atajos de teclado"));
    setAttribute(Qt::WA_StyledBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);

    auto* title = plainLabel(QStringLiteral("Atajos de teclado"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    outer->addWidget(title);

    // Made without a parent because setWidget() below hands it to the scroll area. The pointer is
    // kept so that showCentred() can ask for the full height of the rows, which the scroll area's
    // own hint may cut short.
    auto* rows = new QWidget;
    m_rows = rows;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    const auto& table = shortcutTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        // The divider goes before a row, not after it, so three entries get two dividers and none
        // hangs at the end.
        if (i > 0) {
            auto* divider = new QFrame(rows);
            divider->setObjectName(QStringLiteral("dashedDivider"));
            divider->setFrameShape(QFrame::NoFrame);
            divider->setFixedHeight(1);
            list->addWidget(divider);
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* cap = plainLabel(table[i].keys, rows);
        cap->setObjectName(QStringLiteral("keyCap"));
        cap->setFont(keyCapFont());
        cap->setAlignment(Qt::AlignCenter);
        cap->setMinimumWidth(keyCapMinWidth);
        auto* desc = plainLabel(table[i].desc, rows);
        desc->setObjectName(QStringLiteral("shortcutDesc"));
        desc->setWordWrap(true);
        row->addWidget(cap, 0, Qt::AlignVCenter);
        row->addWidget(desc, 1);
        list->addLayout(row);
    }

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows sit on the dialog's own paper.
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a dialog are auto-default, so without this Enter could press the button
    // wherever the focus is.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(close);
    outer->addLayout(actions);
}

void ShortcutsHelpDialog::showCentred()
{
    // The dialog is a top-level popup and move() takes screen coordinates, so the parent window's
    // corner is mapped to global ones first. With no parent it is centred on the screen instead,
    // or on a fixed area if there is none.
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                              : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800));
    // Leaves 32 pixels on each side within the two bounds: an area 1024 wide gives 600, one 500
    // wide gives 436, and one 300 wide gives 320, wider than the area.
    const int width = std::min(maxWidth, std::max(320, area.width() - 64));
    // Tall enough for every row when the window allows it; the rows scroll otherwise.
    const int wanted = layout()->sizeHint().height() + m_rows->sizeHint().height();
    const int height = std::min(wanted, std::max(240, area.height() - 64));
    resize(width, height);
    QRect frame(QPoint(), size());
    frame.moveCenter(area.center());
    move(frame.topLeft());
    show();
    activateWindow();
}

void ShortcutsHelpDialog::toggle()
{
    if (isVisible())
        reject();
    else
        showCentred();
}

// Emitting here serves reject() and a click outside alike, with no signal in each handler.
void ShortcutsHelpDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    emit closed();
}

} // namespace talmir::ui
