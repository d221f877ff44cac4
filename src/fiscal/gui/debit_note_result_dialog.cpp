/*
 * Shows the result of an issued debit note in a modal dialog: its number, the invoice it affects,
 * the concept, the amounts and how it was paid. The constructor builds everything from top to
 * bottom and keeps neither the summary nor the theme, so later changes to them do not reach the
 * dialog. The flag `enCola` switches it between a plain success and a note still waiting for the
 * server, changing the icon and adding a warning. The one button accepts the dialog.
 */
#include "fiscal/gui/debit_note_result_dialog.h"

#include "core/formatters.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "ui/app_icon.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// Sets dynamic properties and no colours of its own, so the look is left to styling that selects
// on them. The parent owns the label.
QLabel* chip(const QString& text, const QString& name, const QString& color, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("chip", u"soft"_s);
    label->setProperty("color", color);
    return label;
}

} // namespace

DebitNoteResultDialog::DebitNoteResultDialog(const DebitNoteSummary& nota, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"debitNoteResultDialog"_s);
    setWindowTitle(u"Nota de débito emitida"_s);
    setModal(true);
    setFixedWidth(theme.px(520));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 18, 24, 20);
    column->setSpacing(10);

    // Layouts created without a parent, like this one, get theirs when they are added to the
    // column.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    // A queued note gets the clock in the warning colour, and the name and colour have to change
    // together. The title stays the same, because the note has been issued in both cases.
    auto* mark = new ui::AppIcon(nota.enCola ? u"pos:clock"_s : u"pos:check-circle"_s, 36, -1, this);
    mark->setObjectName(u"resultIcon"_s);
    mark->setColor(nota.enCola ? theme.colors.warning.main : theme.colors.success.main);
    heading->addWidget(mark, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = ui::plainLabel(u"Nota de débito emitida"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6, 1440));
    titles->addWidget(title);
    titles->addWidget(captionLine(u"Cargo cobrado y documento impreso"_s, theme, this));
    heading->addLayout(titles, 1);
    column->addLayout(heading);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->addWidget(chip(u"Nota de débito N° "_s + nota.notaNumero, u"noteChip"_s, u"primary"_s, this));
    QString affected = u"Afecta la factura N° "_s + nota.facturaAfectada;
    // The date is optional; without it the separator is left out too.
    if (!nota.facturaFecha.isEmpty())
        affected += u" · "_s + nota.facturaFecha;
    chips->addWidget(chip(affected, u"invoiceChip"_s, u"default"_s, this));
    chips->addStretch(1);
    column->addLayout(chips);

    auto* conceptLabel = ui::plainLabel(nota.concepto, this);
    conceptLabel->setObjectName(u"conceptText"_s);
    // The concept can be longer than the dialog's fixed width, so it wraps.
    conceptLabel->setWordWrap(true);
    conceptLabel->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(conceptLabel);

    auto* rows = new QWidget(this);
    rows->setObjectName(u"amountRows"_s);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    int line = 0;
    // Amounts up to 0.004, which would read as zero at two decimals, get no row, while 0.01 does.
    // The negated test also drops NaN, which `amount <= 0.004` would let through. `line` advances
    // only for rows really added, so a skipped amount leaves no gap in the grid.
    const auto addRow = [&](const QString& label, double amount) {
        if (!(amount > 0.004))
            return;
        grid->addWidget(ui::plainLabel(label, rows), line, 0);
        auto* value = ui::plainLabel(formatBs(amount), rows);
        // Fixed-width digits, together with the right alignment, keep the decimals in one column.
        ui::useMonoFont(value, theme);
        grid->addWidget(value, line, 1, Qt::AlignRight);
        ++line;
    };
    addRow(u"Exento"_s, nota.exentoBs);
    addRow(u"Base imponible"_s, nota.baseBs);
    addRow(u"IVA"_s, nota.ivaBs);
    addRow(u"IGTF"_s, nota.igtfBs);
    column->addWidget(rows);

    auto* charged = new QHBoxLayout;
    auto* chargedLabel = ui::plainLabel(u"Cobrado al cliente"_s, this);
    chargedLabel->setFont(theme.font(ui::TextStyle::Subtitle1));
    charged->addWidget(chargedLabel);
    charged->addStretch(1);
    auto* amounts = new QVBoxLayout;
    amounts->setSpacing(0);
    auto* bs = ui::plainLabel(formatBs(nota.totalBs), this);
    bs->setObjectName(u"chargedTotal"_s);
    ui::useMonoFont(bs, theme, 20, QFont::DemiBold);
    amounts->addWidget(bs, 0, Qt::AlignRight);
    auto* usd = captionLine(formatUsd(nota.totalUsd), theme, this, u"chargedUsd"_s);
    amounts->addWidget(usd, 0, Qt::AlignRight);
    charged->addLayout(amounts);
    column->addLayout(charged);

    QString paid = u"Cobrado con: "_s + nota.metodo;
    // The reference is optional and is read only once it is known to be there.
    if (nota.referencia)
        paid += u" · "_s + *nota.referencia;
    column->addWidget(captionLine(paid, theme, this, u"paidWith"_s));

    // Tells the cashier that the printing and the charge are done and only the upload is pending,
    // so the note should not be issued again.
    if (nota.enCola) {
        auto* queued = ui::noticeBox(u"warning"_s, QString(),
            u"La nota ya está impresa y el cargo cobrado, pero el servidor no la recibió: quedó en la cola de "
            "pendientes y sube sola al volver la conexión."_s,
            this);
        column->addWidget(namedHolder(u"queuedWarning"_s, queued, this));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton(u"Listo"_s, this);
    done->setObjectName(u"doneButton"_s);
    done->setProperty("variant", u"contained"_s);
    done->setProperty("color", u"primary"_s);
    // As the default button it answers Enter, and the focus set below lets the space bar press it
    // as well.
    done->setDefault(true);
    buttons->addWidget(done);
    column->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    done->setFocus();
}

} // namespace talmir::fiscal
