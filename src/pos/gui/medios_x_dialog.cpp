/*
 * Shows the media table in a scroll area under a heading, or a plain sentence when there are no
 * lines, and closes with one button. Everything is built once in the constructor, which ends by
 * sizing the dialog to its content within the height of the parent's window.
 */
#include "pos/gui/medios_x_dialog.h"

#include "fiscal/gui/x_report_media_table.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

const QString MediosXDialog::title = u"Medios de pago en el Reporte X"_s;

MediosXDialog::MediosXDialog(const QList<fiscal::XReportMediaLine>& lines, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"mediosXDialog"_s);
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* heading = ui::plainLabel(title, this);
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);

    // A long list scrolls inside; the button stays in sight on a small screen.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* table = new fiscal::XReportMediaTable(lines, theme, false, scroll);
    scroll->setWidget(table);
    // The dialog's own background behind the table.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the widget's background filling on.
    table->setAutoFillBackground(false);
    scroll->setVisible(!lines.isEmpty());
    column->addWidget(scroll, 1);
    if (lines.isEmpty()) {
        auto* none = ui::plainLabel(u"Esta caja no tiene métodos de pago activos."_s, this);
        none->setObjectName(u"noMedia"_s);
        column->addWidget(none);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(u"Cerrar"_s, this);
    close->setObjectName(u"closeButton"_s);
    close->setProperty("variant", u"contained"_s);
    close->setDefault(true);
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    close->setFocus();

    // The whole table when it fits the window, else what fits.
    const int wanted = table->sizeHint().height() + heading->sizeHint().height() + close->sizeHint().height() + 80;
    const int room = parent && parent->window() ? parent->window()->height() - 48 : wanted;
    // With wanted at 546 and a parent window 500 high, room is 452 and the dialog opens 452 high,
    // with the table scrolling. The floor of 200 wins over a very low window. In the width, 64
    // covers the side margins of 24 each plus 16.
    resize(std::max(minimumWidth(), table->sizeHint().width() + 64), std::max(200, std::min(wanted, room)));
}

} // namespace talmir::pos::gui
