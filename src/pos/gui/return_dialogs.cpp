/*
 * Builds the modal windows around a product return: the question for its reason, the summary of a
 * finished return, the store credit handed out, and the warning before a return is dropped after
 * money went out. Only the reason dialog edits data: its controls write into m_choice, refresh()
 * then redraws the controls from it, and the caller reads reason() once the dialog is accepted.
 * The others lay out what they are given in their constructors and answer through accept or
 * reject, with the store credit dialog also passing print and PDF requests to its owner. Enter is
 * handled differently from dialog to dialog, so default buttons and key handlers must be changed
 * together.
 */
#include "pos/gui/return_dialogs.h"

#include "core/formatters.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Passed through theme.px() by every dialog here. The width is fixed, so a changing content alters
// only the height.
constexpr int kDialogWidth = 560;

// The object name goes to the text label inside the box, not to the frame, so a lookup by that
// name yields the message itself.
QFrame* noticeBox(const QString& kind, const QString& text, const QString& name, QWidget* parent)
{
    QFrame* box = ui::noticeBox(kind, QString(), text, parent);
    ui::noticeText(box)->setObjectName(name);
    return box;
}

QLabel* title(const QString& text, const ui::Theme& theme, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(u"dialogTitle"_s);
    label->setFont(theme.font(ui::TextStyle::H6));
    return label;
}

// Joins the names for the note's text in the order they were first seen. Names are trimmed before
// comparing, and blanks are dropped: " Gasa", "Alcohol", "Gasa", "" gives "Gasa, Alcohol". The
// comparison is case sensitive, so "gasa" would be listed as well.
QString productList(const QStringList& names)
{
    QStringList kept;
    // The set answers whether a name was seen; the list keeps the order, which a QSet does not.
    QSet<QString> seen;
    for (const auto& name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !seen.contains(trimmed)) {
            seen.insert(trimmed);
            kept << trimmed;
        }
    }
    return kept.join(u", "_s);
}

// Qt reports the main key as Key_Return and the keypad one as Key_Enter; both have to count.
bool isEnter(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

// The invoice date, the numbers and the product list are handed to m_choice before any widget
// exists, because the reason box below is filled from its templates. No answer and no reason is
// preselected, so confirming starts out disabled.
ReturnReasonDialog::ReturnReasonDialog(const ReturnReasonRequest& request, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_choice(fiscal::creditNoteTemplates(),
          fiscal::NoteTemplateContext { formatFecha(request.invoiceDateIso), request.invoiceNumber,
              request.provisionalNumber, productList(request.productNames) })
{
    setObjectName(u"returnReasonDialog"_s);
    setWindowTitle(u"Motivo de la devolución"_s);
    setFixedWidth(theme.px(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(title(u"Motivo de la devolución"_s, theme, this));
    auto* note = ui::plainLabel(u"La justificación queda en la nota de crédito (SENIAT / auditoría)."_s, this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* question = ui::plainLabel(u"¿La mercancía vuelve a la venta?"_s, this);
    question->setFont(theme.font(ui::TextStyle::Subtitle2));
    layout->addWidget(question);
    m_yes = new QRadioButton(u"Sí, vuelve al anaquel"_s, this);
    m_yes->setObjectName(u"backOnSaleButton"_s);
    m_no = new QRadioButton(u"No, queda apartada"_s, this);
    m_no->setObjectName(u"setAsideButton"_s);
    // Makes the two answers exclusive. Neither is checked here: an unanswered question must stay
    // distinguishable from a "No", and canConfirm() relies on that.
    m_answer = new QButtonGroup(this);
    m_answer->addButton(m_yes);
    m_answer->addButton(m_no);
    auto* answers = new QHBoxLayout;
    answers->addWidget(m_yes);
    answers->addWidget(m_no);
    answers->addStretch(1);
    layout->addLayout(answers);
    auto* aside = ui::plainLabel(
        u"Lo que queda apartado sigue en el inventario de la sucursal, pero no se puede vender."_s, this);
    aside->setWordWrap(true);
    aside->setFont(theme.font(ui::TextStyle::Caption));
    layout->addWidget(aside);

    auto* reasonLabel = ui::plainLabel(u"Motivo (justificación)"_s, this);
    layout->addWidget(reasonLabel);
    m_reasons = new QComboBox(this);
    m_reasons->setObjectName(u"reasonBox"_s);
    // The placeholder carries an empty key, so going back to it calls choose() with an empty
    // string. The items are added before currentIndexChanged is connected; the first addItem moves
    // the index from -1 to 0 and would otherwise run the handler while later widgets are still
    // missing.
    m_reasons->addItem(u"Elija un motivo…"_s, QString());
    for (const auto& entry : m_choice.templates())
        m_reasons->addItem(entry.label, entry.key);
    reasonLabel->setBuddy(m_reasons);
    layout->addWidget(m_reasons);

    m_caption = ui::plainLabel(QString(), this);
    m_caption->setObjectName(u"reasonCaption"_s);
    m_caption->setWordWrap(true);
    layout->addWidget(m_caption);
    m_fieldLabel = ui::plainLabel(QString(), this);
    m_fieldLabel->setObjectName(u"reasonFieldLabel"_s);
    layout->addWidget(m_fieldLabel);
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(u"reasonField"_s);
    // Tab moves on to the buttons instead of typing a tab character into the justification.
    m_field->setTabChangesFocus(true);
    m_field->setFixedHeight(theme.px(96));
    // The text field consumes Enter before the dialog's keyPressEvent could see it, so Ctrl+Enter
    // has to be caught in eventFilter().
    m_field->installEventFilter(this);
    m_fieldLabel->setBuddy(m_field);
    layout->addWidget(m_field);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(u"Cancelar"_s, this);
    cancel->setObjectName(u"cancelButton"_s);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    m_confirm = new QPushButton(u"Confirmar devolución"_s, this);
    m_confirm->setObjectName(u"confirmButton"_s);
    m_confirm->setProperty("variant", u"contained"_s);
    m_confirm->setProperty("color", u"primary"_s);
    // A push button with autoDefault off does not click itself on Enter; the key travels on to
    // keyPressEvent(), where canConfirm() decides.
    m_confirm->setAutoDefault(false);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    // Each call places its second widget right after its first, so the pairs have to be chained in
    // this order.
    setTabOrder(m_yes, m_no);
    setTabOrder(m_no, m_reasons);
    setTabOrder(m_reasons, m_field);
    setTabOrder(m_field, cancel);
    setTabOrder(cancel, m_confirm);

    // Switching the answer toggles both buttons, one off and one on. Reacting only to the one
    // turned on gives a single update of m_choice for each change.
    connect(m_yes, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_choice.setGoodsBackOnSale(true);
            refresh();
        }
    });
    connect(m_no, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            m_choice.setGoodsBackOnSale(false);
            refresh();
        }
    });
    connect(m_reasons, &QComboBox::currentIndexChanged, this, [this] {
        m_choice.choose(m_reasons->currentData().toString());
        refresh();
    });
    // Only a real difference from m_choice counts as typing. refresh() runs afterwards because the
    // new text may change whether the reason is accepted.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_field->toPlainText() != m_choice.text()) {
            m_choice.setText(m_field->toPlainText());
            refresh();
        }
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The same condition guards the button, Enter and Ctrl+Enter, so no path accepts an incomplete
    // answer.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (canConfirm())
            accept();
    });
    // Brings the field, the caption and the confirm button to their starting state. It uses all of
    // them, so it must come after they are created.
    refresh();
    m_yes->setFocus();
}

// Meaningful once the dialog was accepted. Before that, the second value is false both for "No"
// and for a question not answered yet.
ReturnReason ReturnReasonDialog::reason() const
{
    return ReturnReason { m_choice.text().trimmed(), m_yes->isChecked() };
}

// Needs an explicit answer about the goods and a text that m_choice accepts; either one alone
// keeps the return from being confirmed.
bool ReturnReasonDialog::canConfirm() const
{
    return (m_yes->isChecked() || m_no->isChecked()) && m_choice.accepted();
}

// Redraws everything that depends on m_choice. Each handler that changes m_choice must call it
// afterwards, or the field, the caption and the confirm button would show the earlier state.
void ReturnReasonDialog::refresh()
{
    using Editing = fiscal::NoteReasonChoice::Editing;
    const Editing editing = m_choice.editing();
    // Free text and a template with blanks share one field and differ only in its label. Caption
    // shows the text read-only, and any other state hides both.
    const bool editable = editing == Editing::FreeText || editing == Editing::Blanks;
    m_fieldLabel->setText(
        editing == Editing::FreeText ? u"Justificación"_s : u"Complete los datos [entre corchetes]"_s);
    m_fieldLabel->setVisible(editable);
    m_field->setVisible(editable);
    // The field is rewritten only when it differs, because setPlainText() moves the cursor to the
    // start and drops the undo history, which would disturb someone typing. With signals blocked,
    // the write does not come back through the textChanged handler.
    if (editable && m_field->toPlainText() != m_choice.text()) {
        const QSignalBlocker quiet(m_field);
        m_field->setPlainText(m_choice.text());
    }
    ui::setPlainText(m_caption, m_choice.text());
    m_caption->setVisible(editing == Editing::Caption);
    m_confirm->setEnabled(canConfirm());
    // The field and the caption come and go: the dialog follows their height.
    adjustSize();
}

// Enter stops here even when nothing can be confirmed, so QDialog does not look for a default
// button to click. Other keys go on to QDialog, where Escape rejects.
void ReturnReasonDialog::keyPressEvent(QKeyEvent* event)
{
    if (isEnter(event)) {
        if (canConfirm())
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ReturnReasonDialog::eventFilter(QObject* watched, QEvent* event)
{
    // In the text, Enter is a new line; Ctrl+Enter confirms.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifier is tested as a bit, not for equality, since the keypad's Enter also carries
        // the keypad modifier.
        if (isEnter(key) && (key->modifiers() & Qt::ControlModifier)) {
            if (canConfirm())
                accept();
            // The key is consumed even when confirming is refused, so Ctrl+Enter leaves the text
            // as it was.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A read-only summary. The offline flag changes the icon and the caption and adds a box at the
// end; optional figures that are absent become a dash or are left out.
ReturnResultDialog::ReturnResultDialog(const ReturnResult& result, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"returnResultDialog"_s);
    setWindowTitle(u"Devolución procesada"_s);
    setFixedWidth(theme.px(kDialogWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = ui::plainLabel(result.offline ? u"🕒"_s : u"✓"_s, this);
    icon->setObjectName(u"resultIcon"_s);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(theme.px(40), theme.px(40));
    icon->setProperty("resultMark", result.offline ? u"offline"_s : u"done"_s);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->addWidget(title(u"Devolución procesada"_s, theme, this));
    // The condition groups as (offline or no number): an offline return shows the "saved on this
    // computer" wording even if it carries a number.
    QString caption = result.offline || result.returnNumber.isEmpty() ? u"Guardada en este equipo"_s
                                                                      : u"Devolución #"_s + result.returnNumber;
    // Zero units leaves the count out of the caption. Exactly 1 reads "unidad", while 2 reads
    // "unidades".
    if (result.units > 0) {
        caption
            += u" · %1 %2"_s.arg(formatDecimal(result.units, 0, 3), result.units == 1 ? u"unidad"_s : u"unidades"_s);
    }
    auto* captionLabel = ui::plainLabel(caption, this);
    captionLabel->setObjectName(u"resultCaption"_s);
    titles->addWidget(captionLabel);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* chips = new QHBoxLayout;
    // An empty note number is shown as a credit note still pending, not as an error.
    auto* noteChip = ui::plainLabel(result.noteNumber.isEmpty() ? u"Nota de crédito pendiente de emisión"_s
                                                                : u"Nota de crédito N° "_s + result.noteNumber,
        this);
    noteChip->setObjectName(u"noteChip"_s);
    noteChip->setProperty("chip", true);
    chips->addWidget(noteChip);
    if (!result.affectedInvoiceNumber.isEmpty()) {
        auto* invoiceChip = ui::plainLabel(u"Afecta la factura N° "_s + result.affectedInvoiceNumber, this);
        invoiceChip->setObjectName(u"invoiceChip"_s);
        invoiceChip->setProperty("chip", true);
        chips->addWidget(invoiceChip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);

    auto* figures = new QGridLayout;
    figures->setColumnStretch(1, 1);
    const auto figure = [&](const QString& label, const QString& value, const QString& name) {
        // Read once and kept, because adding the label grows the grid: asking again for the value
        // would put it one row lower.
        const int row = figures->rowCount();
        figures->addWidget(ui::plainLabel(label, this), row, 0);
        auto* shown = ui::plainLabel(value, this);
        shown->setObjectName(name);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui::useMonoFont(shown, theme, 15);
        figures->addWidget(shown, row, 1);
    };
    figure(u"Mercancía devuelta"_s, result.goodsBs ? formatBs(*result.goodsBs) : u"—"_s, u"goodsFigure"_s);
    // Differences of up to 0.004 count as no tax returned: 0.003 gets no row, 0.01 does.
    if (result.igtfBs && *result.igtfBs > 0.004)
        figure(u"IGTF reintegrado"_s, formatBs(*result.igtfBs), u"igtfFigure"_s);
    // With an amount in bolívares the dollars go on a second line of the same label; without one,
    // the dollars stand alone.
    figure(u"Entregado al cliente"_s,
        result.totalBs ? formatBs(*result.totalBs) + u"\n"_s + formatUsd(result.totalUsd) : formatUsd(result.totalUsd),
        u"givenFigure"_s);
    layout->addLayout(figures);

    auto* methods = ui::plainLabel(u"Reintegrado con: "_s + result.refundLabels.join(u" · "_s), this);
    methods->setObjectName(u"refundMethods"_s);
    methods->setWordWrap(true);
    layout->addWidget(methods);
    // Colour and wording both follow result.restock and have to be changed together.
    auto* restock = noticeBox(result.restock ? u"success"_s : u"warning"_s,
        result.restock
            ? u"La mercancía vuelve al anaquel: ya está disponible para vender."_s
            : u"La mercancía queda apartada: sigue en el inventario de la sucursal, pero no se puede vender."_s,
        u"restockBox"_s, this);
    layout->addWidget(restock);
    if (result.offline) {
        layout->addWidget(noticeBox(u"info"_s,
            u"Sin conexión: la devolución quedó guardada en este equipo y sube sola cuando vuelva."_s, u"offlineBox"_s,
            this));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton(u"Listo"_s, this);
    done->setObjectName(u"doneButton"_s);
    done->setProperty("variant", u"contained"_s);
    done->setProperty("color", u"primary"_s);
    // This dialog has no key handler of its own; Enter closes it through the default button.
    done->setDefault(true);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    done->setFocus();
}

// Shows the credit and stays open while the owner prints or saves it. Those two buttons only emit
// signals; the owner does the work and reports its progress through setPrinting() and setSaving().
StoreCreditIssuedDialog::StoreCreditIssuedDialog(
    const StoreCreditVoucher& voucher, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"storeCreditIssuedDialog"_s);
    setWindowTitle(u"Crédito a favor emitido"_s);
    setFixedWidth(theme.px(kDialogWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(title(u"Crédito a favor emitido"_s, theme, this));

    // One notice covers the whole list, so a single code is enough for the "write down the code"
    // wording, even if other entries have none. An empty list gets the automatic credit wording.
    bool withCodes = false;
    for (const auto& entry : voucher.vouchers)
        withCodes = withCodes || !entry.code.isEmpty();
    layout->addWidget(noticeBox(u"warning"_s,
        withCodes
            ? u"Anote el código en la nota de crédito y entrégueselo al cliente. Es la única forma de canjear este "
              "crédito."_s
            : u"El crédito quedó acreditado al cliente y se aplicará automáticamente en su próxima compra. Guarde "
              "el comprobante para entregárselo."_s,
        u"creditWarning"_s, this));
    // Without a name the line reads "Acreditado a: Cliente"; the document follows only when there
    // is one.
    QString whom = u"Acreditado a: "_s + (voucher.customerName.isEmpty() ? u"Cliente"_s : voucher.customerName);
    if (!voucher.customerDocument.isEmpty())
        whom += u" · "_s + voucher.customerDocument;
    auto* customer = ui::plainLabel(whom, this);
    customer->setObjectName(u"creditCustomer"_s);
    layout->addWidget(customer);

    // One box per voucher, with the code left out where it is empty. The labels repeat their
    // object names from box to box, so a search by name has to expect several matches.
    for (const auto& entry : voucher.vouchers) {
        auto* box = new QFrame(this);
        box->setObjectName(u"notice"_s);
        box->setProperty("kind", u"success"_s);
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(16, 10, 16, 10);
        if (!entry.code.isEmpty()) {
            inner->addWidget(ui::plainLabel(u"Código del voucher"_s, box));
            auto* code = ui::plainLabel(entry.code, box);
            code->setObjectName(u"voucherCode"_s);
            // Lets the cashier select the code and copy it instead of retyping it.
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            ui::useMonoFont(code, theme, 26, QFont::DemiBold);
            inner->addWidget(code);
        }
        auto* amount = ui::plainLabel(formatUsd(entry.amountUsd), box);
        amount->setObjectName(u"voucherAmount"_s);
        ui::useMonoFont(amount, theme, 16);
        inner->addWidget(amount);
        layout->addWidget(box);
    }

    auto* buttons = new QHBoxLayout;
    m_print = new QPushButton(u"Imprimir"_s, this);
    m_print->setObjectName(u"printButton"_s);
    m_print->setAutoDefault(false);
    m_pdf = new QPushButton(u"Guardar PDF"_s, this);
    m_pdf->setObjectName(u"pdfButton"_s);
    m_pdf->setAutoDefault(false);
    m_close = new QPushButton(u"Entendido"_s, this);
    m_close->setObjectName(u"closeButton"_s);
    m_close->setProperty("variant", u"contained"_s);
    m_close->setProperty("color", u"primary"_s);
    buttons->addWidget(m_print);
    buttons->addWidget(m_pdf);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_print, &QPushButton::clicked, this, &StoreCreditIssuedDialog::printRequested);
    connect(m_pdf, &QPushButton::clicked, this, &StoreCreditIssuedDialog::savePdfRequested);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
}

// The owner must call this again with false when the job ends, also after a failure, or the button
// stays disabled.
void StoreCreditIssuedDialog::setPrinting(bool busy)
{
    m_print->setEnabled(!busy);
    m_print->setText(busy ? u"Imprimiendo…"_s : u"Imprimir"_s);
}

// Independent of setPrinting(): a PDF being generated does not block printing. It needs the same
// closing call with false.
void StoreCreditIssuedDialog::setSaving(bool busy)
{
    m_pdf->setEnabled(!busy);
    m_pdf->setText(busy ? u"Generando…"_s : u"Guardar PDF"_s);
}

// Enter closes the dialog unconditionally, also with the focus on the print or PDF button, since
// their autoDefault is off and they let the key through.
void StoreCreditIssuedDialog::keyPressEvent(QKeyEvent* event)
{
    if (isEnter(event)) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Accepted means abandon the return; rejected means carry on with it. Escape rejects, so
// dismissing the dialog keeps the return going, and a caller must not read acceptance as
// "continue".
AbandonReturnDialog::AbandonReturnDialog(int voidedCharges, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"abandonReturnDialog"_s);
    setWindowTitle(u"Ya se le devolvió la plata al cliente"_s);
    setFixedWidth(theme.px(kDialogWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(title(u"Ya se le devolvió la plata al cliente"_s, theme, this));

    // Zero voided charges is taken to mean that the money went out by Pago Móvil, so the caller
    // should open the dialog with 0 only in that case. 1 uses the singular text, and 3 gives "Se
    // anularon 3 cobros con tarjeta de esta venta".
    const QString what = voidedCharges == 0 ? u"Se le mandó al cliente un reembolso por Pago Móvil"_s
        : voidedCharges == 1                ? u"Se anuló un cobro con tarjeta de esta venta"_s
                                            : u"Se anularon %1 cobros con tarjeta de esta venta"_s.arg(voidedCharges);
    auto* text = new QLabel(this);
    text->setObjectName(u"moneyOutText"_s);
    // Rich text is needed for the bold part, so the sentence before it is escaped and cannot be
    // read as markup.
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setText(what.toHtmlEscaped() + u", y eso <b>no se puede deshacer</b>."_s);
    layout->addWidget(text);
    layout->addWidget(noticeBox(u"error"_s,
        u"Si abandona ahora, la mercancía no vuelve al inventario y no queda nota de crédito que respalde el dinero "
        "devuelto. Lo correcto es terminar la devolución."_s,
        u"abandonWarning"_s, this));

    auto* buttons = new QHBoxLayout;
    auto* abandon = new QPushButton(u"Abandonar igual"_s, this);
    abandon->setObjectName(u"abandonButton"_s);
    abandon->setAutoDefault(false);
    auto* keep = new QPushButton(u"Seguir con la devolución"_s, this);
    keep->setObjectName(u"keepButton"_s);
    keep->setProperty("variant", u"contained"_s);
    keep->setProperty("color", u"primary"_s);
    // Enter continues the return even with the focus on the other button, which has autoDefault
    // off and leaves the key to the dialog. Abandoning takes a click or the space bar.
    keep->setDefault(true);
    buttons->addWidget(abandon);
    buttons->addStretch(1);
    buttons->addWidget(keep);
    layout->addLayout(buttons);
    connect(keep, &QPushButton::clicked, this, &QDialog::reject);
    connect(abandon, &QPushButton::clicked, this, &QDialog::accept);
    keep->setFocus();
}

} // namespace talmir::pos::gui
