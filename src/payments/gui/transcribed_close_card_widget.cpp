/*
 * Lets the cashier copy the totals of a terminal's closing slip, compare them with the system's
 * and save them. The widget decides nothing itself: typed text goes to the card through
 * pushForm(), the buttons call the card's slots directly, and its `changed` signal brings
 * everything back through refresh(). That method redraws the whole widget from the card's stage,
 * busy flag and figures, so a new element needs its state set there and not in a click handler.
 * The card is held by reference and must outlive the widget.
 */
#include "payments/gui/transcribed_close_card_widget.h"

#include "core/formatters.h"
#include "payments/transcribed_vouchers.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

namespace talmir::payments {

namespace {

// The validator limits the characters, not the shape: an amount may hold digits, dots and commas
// in any order, so "1.2,,3" can be typed and has to be dealt with by whoever parses it. The other
// fields take digits only.
QLineEdit* field(const QString& name, int maxLength, QWidget* parent, bool amount)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(amount ? QStringLiteral("[0-9.,]*") : QStringLiteral("[0-9]*")), edit));
    if (amount)
        edit->setAlignment(Qt::AlignRight);
    return edit;
}

QWidget* labelled(const QString& label, QWidget* input, const QString& prefix, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = ui::plainLabel(label, box);
    // Ties the caption to its input, so that assistive tools can name the field by it.
    caption->setBuddy(input);
    column->addWidget(caption);
    if (prefix.isEmpty()) {
        column->addWidget(input);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(ui::plainLabel(prefix, box));
        // The stretch gives the input all the spare width and leaves the prefix at its own size.
        row->addWidget(input, 1);
        column->addLayout(row);
    }
    return box;
}

QString differenceText(double difference)
{
    // Half a cent is the limit: 0.004 or a rounding residue such as 0.00000001 shows as a dash,
    // while 0.01 and -0.01 are written out.
    return std::abs(difference) < 0.005 ? QStringLiteral("—") : formatBs(difference);
}

} // namespace

TranscribedCloseCardWidget::TranscribedCloseCardWidget(
    TranscribedCloseCard& card, const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_card(card)
{
    setObjectName(QStringLiteral("transcribedCloseCard"));
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = ui::plainLabel(card.label(), this);
    title->setFont(theme.font(ui::TextStyle::Subtitle1));
    header->addWidget(title);
    auto* chip = ui::plainLabel(QStringLiteral("Inalámbrico · se cierra en el aparato"), this);
    chip->setProperty("chip", QStringLiteral("soft"));
    chip->setProperty("color", QStringLiteral("default"));
    header->addWidget(chip);
    header->addStretch(1);
    // Starts empty like the other texts that depend on the card; refresh() fills it and hides it
    // while there is nothing to say.
    m_savedChip = ui::plainLabel(QString(), this);
    m_savedChip->setObjectName(QStringLiteral("savedChip"));
    m_savedChip->setProperty("chip", QStringLiteral("soft"));
    m_savedChip->setProperty("color", QStringLiteral("success"));
    header->addWidget(m_savedChip);
    column->addLayout(header);
    auto* hint = ui::plainLabel(
        QStringLiteral("Cierre el lote en el aparato y copie lo que imprime el comprobante del cierre."), this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    // The lengths cap what can be typed: ten digits for the batch, six for the count (at most
    // 999999) and twenty characters for each amount, separators included.
    m_batch = field(QStringLiteral("batchField"), 10, this, false);
    m_count = field(QStringLiteral("countField"), 6, this, false);
    m_debit = field(QStringLiteral("debitField"), 20, this, true);
    m_credit = field(QStringLiteral("creditField"), 20, this, true);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    fields->addWidget(labelled(QStringLiteral("Número de lote"), m_batch, {}, this));
    fields->addWidget(labelled(QStringLiteral("Cantidad de transacciones"), m_count, {}, this));
    fields->addWidget(labelled(QStringLiteral("Total de débito (Bs)"), m_debit, QStringLiteral("Bs."), this));
    fields->addWidget(labelled(QStringLiteral("Total de crédito (Bs)"), m_credit, QStringLiteral("Bs."), this));
    column->addLayout(fields);
    m_warning = ui::plainLabel(QString(), this);
    m_warning->setObjectName(QStringLiteral("formWarning"));
    m_warning->setWordWrap(true);
    ui::setTone(m_warning, QStringLiteral("warning-strong"));
    column->addWidget(m_warning);

    m_comparison = new QWidget(this);
    m_comparison->setObjectName(QStringLiteral("comparisonTable"));
    auto* comparison = new QVBoxLayout(m_comparison);
    comparison->setContentsMargins(0, 0, 0, 0);
    m_since = ui::plainLabel(QString(), m_comparison);
    m_since->setObjectName(QStringLiteral("sinceText"));
    m_since->setWordWrap(true);
    comparison->addWidget(m_since);
    m_table = new QGridLayout;
    m_table->setHorizontalSpacing(24);
    const QStringList heads { QString(), QStringLiteral("Aparato"), QStringLiteral("Sistema"),
        QStringLiteral("Diferencia") };
    const QStringList rows { QStringLiteral("Débito"), QStringLiteral("Crédito"), QStringLiteral("Total") };
    // Row 0 holds the heads and column 0 the row names, which leaves the nine figures in rows 1 to
    // 3 and columns 1 to 3. refresh() finds them by that position, so moving a row or column here
    // means changing it there too.
    for (int c = 0; c < heads.size(); ++c) {
        auto* head = ui::plainLabel(heads[c], m_comparison);
        head->setFont(theme.font(ui::TextStyle::Subtitle2));
        m_table->addWidget(head, 0, c, c ? Qt::AlignRight : Qt::AlignLeft);
    }
    for (int r = 0; r < rows.size(); ++r) {
        m_table->addWidget(ui::plainLabel(rows[r], m_comparison), r + 1, 0);
        for (int c = 1; c < 4; ++c) {
            auto* cell = ui::plainLabel(QString(), m_comparison);
            // Digits of equal width, together with the right alignment, keep the decimals of a
            // column under one another.
            ui::useMonoFont(cell, theme);
            m_table->addWidget(cell, r + 1, c, Qt::AlignRight);
        }
    }
    // Column 4 is empty and takes the spare width, so the four real columns stay together at the
    // left.
    m_table->setColumnStretch(4, 1);
    comparison->addLayout(m_table);
    m_counts = ui::plainLabel(QString(), m_comparison);
    m_counts->setObjectName(QStringLiteral("countsText"));
    m_counts->setWordWrap(true);
    comparison->addWidget(m_counts);
    m_notice = ui::noticeBox(QStringLiteral("success"), {}, {}, m_comparison, true);
    ui::noticeText(m_notice)->setObjectName(QStringLiteral("comparisonNotice"));
    comparison->addWidget(m_notice);
    column->addWidget(m_comparison);

    // This text never changes; refresh() only shows or hides the box.
    m_offline = ui::noticeBox(QStringLiteral("warning"), {},
        ui::bold(QStringLiteral("Sin conexión con el servidor"))
            + ui::escaped(
                QStringLiteral(" No se puede comparar ahora con lo cobrado en todas las cajas. Guarde el cierre "
                               "en la caja: sube con lo demás y el servidor lo compara al llegar. La jornada se "
                               "puede cerrar igual.")),
        this, true);
    ui::noticeText(m_offline)->setObjectName(QStringLiteral("offlineNotice"));
    column->addWidget(m_offline);
    m_savedNotice = ui::noticeBox(QStringLiteral("info"), {}, {}, this);
    ui::noticeText(m_savedNotice)->setObjectName(QStringLiteral("savedNotice"));
    column->addWidget(m_savedNotice);

    auto* actions = new QHBoxLayout;
    m_compare = new QPushButton(QStringLiteral("Comparar con el sistema"), this);
    m_compare->setObjectName(QStringLiteral("compareButton"));
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_correct = new QPushButton(QStringLiteral("Corregir lo escrito"), this);
    m_correct->setObjectName(QStringLiteral("correctButton"));
    m_another = new QPushButton(QStringLiteral("Cerrar otro lote"), this);
    m_another->setObjectName(QStringLiteral("anotherButton"));
    for (auto* b : { m_compare, m_save, m_correct, m_another }) {
        // Enter in a field is handled by enterPressed(); an auto-default button in a surrounding
        // dialog could react to the same key.
        b->setAutoDefault(false);
        b->setProperty("variant", QStringLiteral("outlined"));
        b->setProperty("color", QStringLiteral("primary"));
        actions->addWidget(b);
    }
    // Overrides the variant set in the loop, so it has to come after it.
    m_save->setProperty("variant", QStringLiteral("contained"));
    actions->addStretch(1);
    column->addLayout(actions);

    for (auto* edit : { m_batch, m_count, m_debit, m_credit }) {
        // textEdited fires for typing but not for setText(), so the values refresh() writes into
        // the fields do not come back here as new input.
        connect(edit, &QLineEdit::textEdited, this, &TranscribedCloseCardWidget::pushForm);
        connect(edit, &QLineEdit::returnPressed, this, &TranscribedCloseCardWidget::enterPressed);
    }
    connect(m_compare, &QPushButton::clicked, &m_card, &TranscribedCloseCard::compare);
    connect(m_save, &QPushButton::clicked, &m_card, &TranscribedCloseCard::save);
    connect(m_correct, &QPushButton::clicked, &m_card, &TranscribedCloseCard::correct);
    connect(m_another, &QPushButton::clicked, &m_card, &TranscribedCloseCard::another);
    connect(&m_card, &TranscribedCloseCard::changed, this, &TranscribedCloseCardWidget::refresh);
    // The first fill: until it runs the save button has no caption, and all the boxes and buttons
    // count as shown.
    refresh();
}

void TranscribedCloseCardWidget::pushForm()
{
    // The order is that of the form's members: batch, count, debit, credit. All four are sent on
    // each keystroke, so the card holds a complete form at any moment.
    m_card.setForm({ m_batch->text(), m_count->text(), m_debit->text(), m_credit->text() });
}

void TranscribedCloseCardWidget::enterPressed()
{
    // The form goes first so that the comparison works on exactly what the fields show.
    pushForm();
    m_card.compare();
}

// Safe to repeat in any stage, because each visibility, text and lock is set from the card on
// every call and none depends on the previous one.
void TranscribedCloseCardWidget::refresh()
{
    using Stage = TranscribedCloseCard::Stage;
    const Stage stage = m_card.stage();
    const bool busy = m_card.busy();
    const TranscribedCloseForm form = m_card.form();
    const std::pair<QLineEdit*, QString> values[]
        = { { m_batch, form.lote }, { m_count, form.cantidad }, { m_debit, form.debito }, { m_credit, form.credito } };
    for (const auto& [edit, text] : values) {
        // setText() moves the cursor to the end and drops the selection. Skipping equal text lets
        // the cashier correct a digit in the middle while the card's signal redraws the form after
        // each key.
        if (edit->text() != text)
            edit->setText(text);
        // Read-only rather than disabled, so a field keeps the focus and its text can still be
        // selected.
        edit->setReadOnly(m_card.fieldsLocked() || busy);
    }
    ui::setPlainText(m_warning, m_card.warning());
    m_warning->setVisible(!m_card.warning().isEmpty());

    const auto comparison = m_card.comparison();
    const auto system = m_card.systemFigures();
    const auto& declared = m_card.declared();
    // The table needs all three parts; with one missing it is hidden and its old figures stay in
    // the cells unseen.
    m_comparison->setVisible(comparison && system && declared);
    if (comparison && system && declared) {
        ui::setPlainText(m_since, m_card.sinceText());
        // The totals of both sides are added up here, while the differences come ready from the
        // comparison. With 100 debit and 50 credit on the device, its third row shows 150.
        const double device[] = { declared->debitoBs, declared->creditoBs, declared->debitoBs + declared->creditoBs };
        const double server[] = { system->debitoBs, system->creditoBs, system->debitoBs + system->creditoBs };
        const double difference[] = { comparison->debitoBs, comparison->creditoBs, comparison->totalBs };
        for (int r = 0; r < 3; ++r) {
            // Row r + 1 skips the heads. The casts rely on the constructor having put a label in
            // each of these cells.
            static_cast<QLabel*>(m_table->itemAtPosition(r + 1, 1)->widget())->setText(formatBs(device[r]));
            static_cast<QLabel*>(m_table->itemAtPosition(r + 1, 2)->widget())->setText(formatBs(server[r]));
            static_cast<QLabel*>(m_table->itemAtPosition(r + 1, 3)->widget())->setText(differenceText(difference[r]));
        }
        ui::setPlainText(m_counts, m_card.countsText());
        if (comparison->cuadra) {
            QString text = ui::bold(QStringLiteral("Cuadra."));
            // The total can match while its parts do not: 80 debit and 120 credit on the device
            // against 100 and 100 in the system are both 200, with the parts off by 20. That is
            // shown as a warning instead of a success.
            if (comparison->desgloseTorcido)
                text += ui::escaped(
                    QStringLiteral(" Pero el desglose no: alguna tarjeta se registró como débito y era "
                                   "crédito (o al revés). De eso depende el medio fiscal y la comisión del "
                                   "banco."));
            ui::setNotice(m_notice, comparison->desgloseTorcido ? QStringLiteral("warning") : QStringLiteral("success"),
                {}, text, true);
        } else {
            // A positive total means the device charged more than the system recorded. With 150 on
            // the device and 120 in the system it is 30 and the first explanation is used; the
            // other way round it is -30 and the second. The amount is shown without its sign
            // because the sentence tells the direction.
            const double total = comparison->totalBs;
            ui::setNotice(m_notice, QStringLiteral("error"), {},
                ui::escaped(QStringLiteral("Diferencia de ")) + ui::bold(formatBs(std::abs(total))) + QLatin1Char(' ')
                    + ui::escaped(total > 0
                            ? QStringLiteral("El aparato cobró más de lo que registró el sistema: hay un cobro hecho "
                                             "al cliente que no quedó en ninguna venta.")
                            : QStringLiteral("El sistema registró más de lo que cobró el aparato: hay una venta "
                                             "anotada con este punto que el banco no procesó, o se cobró con otro "
                                             "punto."))
                    + ui::escaped(QStringLiteral(" Revise los comprobantes antes de guardar.")),
                true);
        }
    }
    m_offline->setVisible(stage == Stage::Offline);
    const QString savedNotice = m_card.savedInTillNotice();
    ui::setNotice(m_savedNotice, QStringLiteral("info"), {}, savedNotice);
    // Follows the text and not the stage, so the card alone decides when this notice appears.
    m_savedNotice->setVisible(!savedNotice.isEmpty());
    ui::setPlainText(m_savedChip, m_card.savedChip());
    m_savedChip->setVisible(!m_card.savedChip().isEmpty());

    // These three groups do not overlap, so the buttons of one step are never shown beside those
    // of another: compare while editing, save and correct once compared or offline, another after
    // saving.
    const bool editing = stage == Stage::Editing;
    const bool ready = stage == Stage::Compared || stage == Stage::Offline;
    const bool saved = stage == Stage::SavedOnServer || stage == Stage::SavedInTill;
    m_compare->setVisible(editing);
    m_compare->setEnabled(!busy);
    // The progress text needs the stage as well as the busy flag, since a busy card may be saving
    // rather than comparing.
    m_compare->setText(busy && editing ? QStringLiteral("Comparando…") : QStringLiteral("Comparar con el sistema"));
    m_save->setVisible(ready);
    m_save->setEnabled(!busy);
    // Outside these stages the button is hidden, and its caption simply follows the card.
    m_save->setText(busy && ready ? QStringLiteral("Guardando…") : m_card.saveButtonText());
    m_correct->setVisible(ready);
    m_correct->setEnabled(!busy);
    m_another->setVisible(saved);

    // Keep the keys on something usable as the card moves on.
    if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused) && !focused->isVisible()) {
        // Comes after all the visibility changes because it depends on their result. The focus
        // goes to the step's main action, or to the batch field when the card is back to editing.
        if (ready)
            m_save->setFocus();
        else if (saved)
            m_another->setFocus();
        else
            m_batch->setFocus();
    }
}

} // namespace talmir::payments
