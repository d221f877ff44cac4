/*
 * Shows the contingency invoice form and turns what the cashier copies into checked form data.
 * ask() clears the previous answer, opens the dialog and starts load(), a coroutine that awaits
 * the machine's state and hands it to showState() to pre-fill the fields. submit() checks the
 * entry against that same state, which m_state keeps, and stores the result before accepting. The
 * prompt at the end wraps one dialog per question in a coroutine that gives the form data, or
 * nothing when the dialog was rejected or destroyed.
 */
#include "pos/gui/contingency_invoice_dialog.h"

#include "platform/clock.h"
#include "ui/app_icon.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcContingencyDialog, "talmir.pos.contingency.dialog")

namespace {

constexpr int kDialogWidth = 560;
constexpr int kSeriesLimit = 10;

// Gives the box back hidden and its label through the out-parameter, so callers can name the label
// and later fill both with ui::setNotice().
QFrame* noticeBox(const QString& kind, QWidget* parent, QLabel** text)
{
    QFrame* box = ui::noticeBox(kind, QString(), QString(), parent);
    *text = ui::noticeText(box);
    box->hide();
    return box;
}

} // namespace

ContingencyInvoiceDialog::ContingencyInvoiceDialog(
    MachineStateSource source, const Clock& clock, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_source(std::move(source))
    , m_clock(clock)
{
    setObjectName(u"contingencyInvoiceDialog"_s);
    setWindowTitle(kContingencyTitle);
    setFixedWidth(theme.px(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:document"_s, 24, -1, this));
    auto* title = ui::plainLabel(kContingencyTitle, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title, 1);
    layout->addLayout(header);

    m_intro = ui::plainLabel(contingencyIntro({}), this);
    m_intro->setObjectName(u"contingencyIntro"_s);
    m_intro->setWordWrap(true);
    layout->addWidget(m_intro);

    m_note = noticeBox(u"info"_s, this, &m_noteText);
    m_noteText->setObjectName(u"contingencyNote"_s);
    layout->addWidget(m_note);

    m_busy = new QProgressBar(this);
    m_busy->setObjectName(u"contingencyLoading"_s);
    // A range of 0 to 0 makes the bar a busy indicator, since the wait has no measurable progress.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumHeight(6);
    layout->addWidget(m_busy);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setColumnStretch(1, 1);
    const auto addRow = [this, form](const QString& label, QWidget* field) {
        // The row is read once, before anything is added: placing the caption already raises
        // rowCount(), and a second read would put the field one row lower.
        const int row = form->rowCount();
        auto* caption = ui::plainLabel(label, this);
        caption->setBuddy(field);
        form->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        form->addWidget(field, row, 1);
    };
    m_series = new QLineEdit(this);
    m_series->setObjectName(u"seriesField"_s);
    // The limit also cuts text set by code, so a pre-filled series is held to the same ten
    // characters as a typed one.
    m_series->setMaxLength(kSeriesLimit);
    ui::useMonoFont(m_series, theme, 15);
    addRow(u"Serie"_s, m_series);
    m_number = new QLineEdit(this);
    m_number->setObjectName(u"numberField"_s);
    // The hint only steers on-screen keyboards; keepDigits() is what removes other characters.
    m_number->setInputMethodHints(Qt::ImhDigitsOnly);
    ui::useMonoFont(m_number, theme, 15);
    addRow(u"Número"_s, m_number);
    m_control = new QLineEdit(this);
    m_control->setObjectName(u"controlField"_s);
    m_control->setInputMethodHints(Qt::ImhDigitsOnly);
    ui::useMonoFont(m_control, theme, 15);
    addRow(u"Número de control"_s, m_control);
    m_reason = new QComboBox(this);
    m_reason->setObjectName(u"reasonBox"_s);
    m_reason->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_reason->setMinimumContentsLength(20);
    addRow(u"Causal"_s, m_reason);
    layout->addLayout(form);

    m_errorBox = noticeBox(u"error"_s, this, &m_error);
    m_error->setObjectName(u"formError"_s);
    layout->addWidget(m_errorBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_later = new QPushButton(ui::appIcon(u"pos:clock"_s), u"Facturar después"_s, this);
    m_later->setObjectName(u"laterButton"_s);
    // This button holds the focus while the state loads. With autoDefault on, it would become the
    // default button then, and Enter would reject the dialog.
    m_later->setAutoDefault(false);
    buttons->addWidget(m_later);
    m_register = new QPushButton(u"Registrar factura de contingencia"_s, this);
    m_register->setObjectName(u"registerButton"_s);
    m_register->setProperty("variant", u"contained"_s);
    m_register->setProperty("color", u"primary"_s);
    m_register->setDefault(true);
    buttons->addWidget(m_register);
    layout->addLayout(buttons);

    setTabOrder(m_series, m_number);
    setTabOrder(m_number, m_control);
    setTabOrder(m_control, m_reason);
    setTabOrder(m_reason, m_later);
    setTabOrder(m_later, m_register);

    // textEdited comes only from the user's edits, so the setText() inside keepDigits() does not
    // call it again.
    connect(m_number, &QLineEdit::textEdited, this, [this](const QString& typed) { keepDigits(m_number, typed); });
    connect(m_control, &QLineEdit::textEdited, this, [this](const QString& typed) { keepDigits(m_control, typed); });
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_register, &QPushButton::clicked, this, &ContingencyInvoiceDialog::submit);

    // Fills the reasons and the form as if there were no state, so the controls have content
    // before the first load.
    showState(std::nullopt);
    // showState() has just made the offline note visible, but nothing has been asked yet.
    m_note->hide();
}

// Ending the liveness tells a load() still waiting for its answer to return without touching the
// destroyed members.
ContingencyInvoiceDialog::~ContingencyInvoiceDialog()
{
    m_liveness.end();
}

// The old result goes first, so formData() cannot return the form of an earlier sale. open() does
// not block, and load() goes on by itself after this method returns.
void ContingencyInvoiceDialog::ask(const QString& provisionalNumber)
{
    m_intro->setText(contingencyIntro(provisionalNumber));
    m_result.reset();
    m_errorBox->hide();
    open();
    load();
}

void ContingencyInvoiceDialog::keepDigits(QLineEdit* field, const QString& typed)
{
    const QString digits = digitsOnly(typed);
    if (digits == typed)
        return;
    // The cursor stays after what was typed, less the characters dropped before it.
    const int dropped = static_cast<int>(
        typed.left(field->cursorPosition()).size() - digitsOnly(typed.left(field->cursorPosition())).size());
    // Worked out before setText(), which moves the cursor to the end. For "12a3" with the cursor
    // after the "a", one of the three characters before it is dropped, so the cursor lands at 2,
    // between "12" and "3".
    const int cursor = field->cursorPosition() - dropped;
    field->setText(digits);
    field->setCursorPosition(cursor);
}

void ContingencyInvoiceDialog::setLoading(bool loading)
{
    m_loading = loading;
    m_busy->setVisible(loading);
    // While the state is asked the form waits: its numbers are about to be filled in.
    for (QWidget* field : { static_cast<QWidget*>(m_series), static_cast<QWidget*>(m_number),
             static_cast<QWidget*>(m_control), static_cast<QWidget*>(m_reason) })
        field->setEnabled(!loading);
    m_register->setEnabled(!loading);
    // The focus moves after the enabling above, because a disabled widget does not take it. The
    // later button stays enabled, so the cashier can leave during the wait.
    if (loading)
        m_later->setFocus();
    else
        m_series->setFocus();
}

QCoro::Task<> ContingencyInvoiceDialog::load()
{
    // A second ask() during a pending request starts no other; the request under way fills the
    // form.
    if (m_loading)
        co_return;
    // Taken before the first suspension and kept in the coroutine's frame, so it can be read even
    // when the dialog is gone.
    const auto watch = m_liveness.watch();
    setLoading(true);
    std::optional<fiscal::FiscalMachineState> state;
    // No source, an empty answer and an exception all leave the state empty, which showState()
    // treats as working offline.
    try {
        if (m_source)
            state = co_await m_source();
    } catch (const std::exception& error) {
        qCInfo(lcContingencyDialog).noquote() << "sin estado de la máquina fiscal:" << error.what();
    }
    // The dialog may have been destroyed during the wait, so this check comes before any use of a
    // member.
    if (watch.ended())
        co_return;
    // The fields are filled while still disabled, so nothing the cashier types can be overwritten.
    showState(state);
    setLoading(false);
    adjustSize();
    emit loaded();
}

// Replaces all the fields and keeps the state for the check in submit(). Without a state the
// reasons come from the built-in list; each item carries its key as data, which submit() reads
// back.
void ContingencyInvoiceDialog::showState(const std::optional<fiscal::FiscalMachineState>& state)
{
    m_state = state;
    const auto form = fiscal::nextPreprintedForm(state ? state->firstRange() : std::nullopt);
    m_series->setText(form.series);
    m_number->setText(form.number);
    m_control->setText(form.control);

    m_reason->clear();
    const auto reasons = state ? state->reasons() : fiscal::MOTIVOS_DE_CONTINGENCIA;
    for (const auto& reason : reasons)
        m_reason->addItem(reason.rotulo, reason.clave);
    // findData() gives -1 when the offered reasons lack the default one; the first is chosen then.
    const int chosen = m_reason->findData(fiscal::MOTIVO_POR_DEFECTO);
    m_reason->setCurrentIndex(chosen >= 0 ? chosen : 0);

    if (!state)
        ui::setNotice(m_note, u"info"_s, QString(), kContingencyOfflineNote);
    else if (!state->firstRange())
        ui::setNotice(m_note, u"warning"_s, QString(), kContingencyNoRangeNote);
    m_note->setVisible(!state || !state->firstRange());
}

void ContingencyInvoiceDialog::submit()
{
    if (m_loading)
        return;
    const ContingencyFormEntry entry { m_series->text(), m_number->text(), m_control->text(),
        m_reason->currentData().toString() };
    const auto check = checkContingencyForm(entry, m_state, m_clock.now());
    if (!check.data) {
        ui::setNotice(m_errorBox, u"error"_s, QString(), check.error);
        m_errorBox->show();
        // Picks the field to correct: an empty series first, then the number if the message quotes
        // «Número», otherwise the control number. The choice depends on the wording of the message
        // from checkContingencyForm().
        QLineEdit* wrong = entry.series.trimmed().isEmpty() ? m_series
            : check.error.contains(u"«Número»"_s)           ? m_number
                                                            : m_control;
        wrong->setFocus();
        wrong->selectAll();
        return;
    }
    m_errorBox->hide();
    // Stored before accept(), so the form data is there when the dialog signals that it finished.
    m_result = check.data;
    accept();
}

namespace {

// The parameters are values or a guarded pointer because the coroutine outlives the call that
// started it; references to the caller's variables could dangle after the suspension.
QCoro::Task<std::optional<fiscal::ContingencyFormData>> askWithDialog(
    MachineStateSource source, const Clock* clock, ui::Theme theme, QPointer<QWidget> parent, QString provisionalNumber)
{
    QPointer<ContingencyInvoiceDialog> dialog = new ContingencyInvoiceDialog(source, *clock, theme, parent);
    // The flow resumes from the event loop once the dialog is done with, or gone with its window.
    QTimer relay;
    relay.setSingleShot(true);
    QObject::connect(dialog, &QDialog::finished, &relay, [&relay] { relay.start(0); });
    // The relay is the receiver of both connections, so they end with the coroutine's frame, and
    // the later destruction through deleteLater() reaches nobody. If both signals arrive before
    // the timeout, the single-shot timer restarts and fires once.
    QObject::connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    dialog->ask(provisionalNumber);
    co_await qCoro(&relay, &QTimer::timeout);

    std::optional<fiscal::ContingencyFormData> answer;
    // Null when the window took the dialog with it; the answer then stays empty, as it does after
    // a rejection.
    if (dialog) {
        if (dialog->result() == QDialog::Accepted)
            answer = dialog->formData();
        dialog->deleteLater();
    }
    co_return answer;
}

} // namespace

ContingencyInvoicePrompt contingencyInvoiceDialogPrompt(
    MachineStateSource source, const Clock& clock, const ui::Theme& theme, QWidget* parent)
{
    // The clock is held by address and must outlive the prompt, while the theme is copied and the
    // window is guarded. This lambda is not a coroutine itself: askWithDialog() copies the
    // arguments into its own frame, so the captures need not survive the wait.
    return [source, clock = &clock, theme, window = QPointer<QWidget>(parent)](
               QString provisionalNumber) -> QCoro::Task<std::optional<fiscal::ContingencyFormData>> {
        return askWithDialog(source, clock, theme, window, provisionalNumber);
    };
}

} // namespace talmir::pos
