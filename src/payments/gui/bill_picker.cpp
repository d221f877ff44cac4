/*
 * Keeps a bar and, on demand, a modal dialog in step with one BillChoice. Everything the bar shows
 * is derived from m_choice in render(). setBills replaces that state from outside, and the
 * chooser's changed signal replaces it from inside, after which the bar is redrawn and the signal
 * passed on. While the dialog is open, setBills also feeds the chooser, so both work on the same
 * drawer. Closing the dialog neither commits nor rolls back, since each mark was applied when it
 * was made.
 */
#include "payments/gui/bill_picker.h"

#include "payments/gui/bill_chooser.h"
#include "ui/plain_text.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

BillPicker::BillPicker(const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_choice({}, {}, {})
{
    setObjectName(u"billPicker"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(10);
    m_label = ui::plainLabel(QString());
    m_label->setObjectName(u"billPickerLabel"_s);
    m_label->setFont(theme.font(ui::TextStyle::Subtitle2));
    row->addWidget(m_label);
    m_chip = ui::plainLabel(QString());
    m_chip->setObjectName(u"billPickerChip"_s);
    m_chip->setProperty("chip", u"soft"_s);
    row->addWidget(m_chip);
    row->addStretch(1);
    m_button = new QPushButton;
    m_button->setObjectName(u"billPickerButton"_s);
    m_button->setProperty("variant", u"outlined"_s);
    m_button->setProperty("color", u"primary"_s);
    m_button->setAutoDefault(false);
    row->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &BillPicker::openChooser);
    render();
}

void BillPicker::setBills(
    const QList<double>& denominaciones, const QList<data::DrawerBill>& enGaveta, const QStringList& elegidos)
{
    m_choice = BillChoice(denominaciones, enGaveta, elegidos);
    if (m_chooser)
        m_chooser->setBills(denominaciones, enGaveta, elegidos);
    render();
}

void BillPicker::render()
{
    const bool shown = m_choice.total() > 0 && m_choice.hasCandidates();
    setVisible(shown);
    const bool all = m_choice.allIdentified();
    ui::setPlainText(m_label, all ? BILL_PICKER_IDENTIFIED : BILL_PICKER_LEAVING);
    // The caption is never cut: its width as drawn, in the font the style gives it.
    m_label->ensurePolished();
    m_label->setMinimumWidth(m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2);
    ui::setPlainText(m_chip, m_choice.chipText());
    m_chip->setProperty("color", all ? u"success"_s : u"default"_s);
    // Changing a dynamic property does not restyle a widget by itself. Unpolishing and polishing
    // makes the style look at "color" again.
    m_chip->style()->unpolish(m_chip);
    m_chip->style()->polish(m_chip);
    m_button->setText(all ? u"Cambiar"_s : u"Identificar"_s);
}

void BillPicker::openChooser()
{
    // The dialog deletes itself on close, which turns this QPointer null. A non-null value
    // therefore means it still exists, and a second one is not built.
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    auto* dialog = new QDialog(window());
    dialog->setObjectName(u"billChooserDialog"_s);
    dialog->setWindowTitle(BILL_CHOOSER_DIALOG_TITLE);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->resize(460, 520);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* heading = ui::plainLabel(BILL_CHOOSER_DIALOG_TITLE);
    heading->setFont(m_theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);

    auto* chooser = new BillChooser(m_theme, { true, true });
    // Filled before changed is connected below, so loading the current choice cannot come back as
    // a mark made by the user.
    chooser->setBills(m_choice.denominations(), m_choice.drawer(), m_choice.chosen());
    column->addWidget(chooser, 1);
    // The dialog belongs to the window, not to this bar. Passing this as context drops the
    // connection if the bar is destroyed first.
    connect(chooser, &BillChooser::changed, this, [this](const QStringList& chosen) {
        m_choice = BillChoice(m_choice.denominations(), m_choice.drawer(), chosen);
        render();
        emit changed(chosen);
    });

    auto* done = new QPushButton(u"Listo"_s);
    done->setObjectName(u"doneButton"_s);
    done->setProperty("variant", u"contained"_s);
    done->setProperty("color", u"primary"_s);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(done, 0, Qt::AlignRight);

    m_dialog = dialog;
    m_chooser = chooser;
    dialog->open();
    chooser->setFocus(Qt::OtherFocusReason);
}

} // namespace talmir::payments
