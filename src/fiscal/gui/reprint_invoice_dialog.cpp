/*
 * Reprints a fiscal invoice by number through InvoiceReprint and shows the outcome as a notice.
 * The public slots check the busy flag and then start a coroutine, which locks the controls,
 * awaits the printer operation and unlocks them again. Looking up the last invoice only fills in
 * the number, while a successful reprint accepts the dialog. setBusy() is the one place that works
 * out which controls are enabled, so it also runs at every change of the text. Code after an await
 * must ask the liveness watch before it touches the dialog, which may be gone by then.
 */
#include "fiscal/gui/reprint_invoice_dialog.h"

#include "core/notices.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

const QString kTitle = u"Reimprimir factura"_s;
constexpr std::chrono::milliseconds kResultNotice { 6'000 };

} // namespace

ReprintInvoiceDialog::ReprintInvoiceDialog(
    InvoiceReprint& reprint, std::function<QString()> port, Notices& notices, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_reprint(reprint)
    , m_port(std::move(port))
    , m_notices(notices)
{
    setObjectName(u"reprintInvoiceDialog"_s);
    setWindowTitle(kTitle);
    setModal(true);
    setFixedWidth(theme.px(480));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(10);
    column->addLayout(dialogHeading(kTitle, u"pos:printer"_s, theme, this));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"invoiceNumberField"_s);
    m_field->setPlaceholderText(u"Ej: 123"_s);
    m_field->setMaxLength(12);
    // The pattern keeps typing to digits, and its star also accepts an empty field, so emptiness
    // is checked apart, in setBusy() and in reprint().
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), m_field));
    ui::useMonoFont(m_field, theme, 16);
    // The filter sees Enter before the line edit does, which lets the dialog start the reprint
    // itself.
    m_field->installEventFilter(this);
    row->addWidget(labelledField(u"N° de factura a reimprimir"_s, m_field, this), 1);
    m_last = new QPushButton(u"Última"_s, this);
    m_last->setObjectName(u"lastButton"_s);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one that has no focus. It is off for the three buttons here, which leaves Enter to
    // eventFilter() and keyPressEvent().
    m_last->setAutoDefault(false);
    m_last->setProperty("variant", u"outlined"_s);
    m_last->setProperty("color", u"primary"_s);
    row->addWidget(m_last, 0, Qt::AlignBottom);
    column->addLayout(row);
    column->addWidget(captionLine(u"Reimprime la factura fiscal desde la memoria de auditoría (sale marcada COPIA). "
                                  "No avanza el correlativo."_s,
        theme, this, u"fieldHint"_s));
    column->addWidget(captionLine(u"Usa la impresora fiscal vinculada a esta caja."_s, theme, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAutoDefault(false);
    m_cancel->setProperty("variant", u"text"_s);
    buttons->addWidget(m_cancel);
    m_print = new QPushButton(u"Reimprimir"_s, this);
    m_print->setObjectName(u"reprintButton"_s);
    m_print->setAutoDefault(false);
    m_print->setProperty("variant", u"contained"_s);
    m_print->setProperty("color", u"primary"_s);
    buttons->addWidget(m_print);
    column->addLayout(buttons);

    setTabOrder(m_field, m_last);
    setTabOrder(m_last, m_print);
    setTabOrder(m_print, m_cancel);
    connect(m_last, &QPushButton::clicked, this, &ReprintInvoiceDialog::lastInvoice);
    connect(m_print, &QPushButton::clicked, this, &ReprintInvoiceDialog::reprint);
    connect(m_cancel, &QPushButton::clicked, this, &ReprintInvoiceDialog::reject);
    // Passing the current flag back changes no state. It only works out again whether the print
    // button has a number to act on.
    connect(m_field, &QLineEdit::textChanged, this, [this] { setBusy(m_busy); });
    setBusy(false);
}

ReprintInvoiceDialog::~ReprintInvoiceDialog()
{
    // Marks the dialog as gone, so that a coroutine still waiting for the printer returns at its
    // ended() check instead of using destroyed widgets.
    m_liveness.end();
}

void ReprintInvoiceDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They must not wipe a number already typed.
    if (!event->spontaneous()) {
        m_field->clear();
        m_field->setFocus();
    }
}

void ReprintInvoiceDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_field->setEnabled(!busy);
    m_last->setEnabled(!busy);
    // Printing needs both an idle dialog and a number, so this button is the only one that also
    // depends on the text.
    m_print->setEnabled(!busy && !m_field->text().isEmpty());
    m_print->setText(busy ? u"Reimprimiendo…"_s : u"Reimprimir"_s);
    m_cancel->setEnabled(!busy);
}

void ReprintInvoiceDialog::lastInvoice()
{
    // The slot is public and can be called without the button, so the disabled button alone would
    // not keep a second operation from starting.
    if (!m_busy)
        runLast();
}

QCoro::Task<> ReprintInvoiceDialog::runLast()
{
    // Taken before the await, while the dialog surely exists. The watch lives in the coroutine, so
    // it can still be asked after the dialog is destroyed.
    const auto watch = m_liveness.watch();
    setBusy(true);
    // Read anew for each operation, so a changed port setting takes effect without reopening the
    // dialog. Without a callback the port is an empty string.
    const QString port = m_port ? m_port() : QString();
    const ReprintOutcome last = co_await m_reprint.lastInvoice(port);
    if (watch.ended())
        co_return;
    // Unlocks before the focus is set below, since a disabled field cannot take it. Setting the
    // number then fires textChanged, which enables the print button.
    setBusy(false);
    if (last.ok) {
        m_field->setText(last.number);
        m_notices.info(last.message, kResultNotice);
    } else {
        m_notices.error(last.message, kResultNotice);
    }
    m_field->setFocus();
    emit settled();
}

void ReprintInvoiceDialog::reprint()
{
    if (!m_busy && !m_field->text().isEmpty())
        runReprint();
}

QCoro::Task<> ReprintInvoiceDialog::runReprint()
{
    const auto watch = m_liveness.watch();
    setBusy(true);
    const QString port = m_port ? m_port() : QString();
    // Keeps the number as it was when the operation started, whatever happens to the field while
    // the printer works.
    const QString typed = m_field->text();
    const ReprintOutcome done = co_await m_reprint.reprint(port, typed);
    if (watch.ended())
        co_return;
    // The controls are free before settled goes out, so a listener finds isBusy() false although
    // the notice has not been shown and the dialog is still open.
    setBusy(false);
    emit settled();
    if (!done.ok) {
        m_notices.error(done.message, kResultNotice);
        // After a failure the dialog stays open with the number in place, ready to be corrected or
        // tried again.
        m_field->setFocus();
        co_return;
    }
    m_notices.success(done.message, kResultNotice);
    accept();
}

void ReprintInvoiceDialog::reject()
{
    // Esc, the cancel button and closing the window all end up here. While an operation runs the
    // call is dropped, and QDialog then ignores the close event because the dialog is still
    // visible.
    if (m_busy)
        return;
    QDialog::reject();
}

void ReprintInvoiceDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

bool ReprintInvoiceDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            reprint();
            // Consumes the key even when reprint() declined, so the same Enter goes no further to
            // the field or the dialog.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::fiscal
