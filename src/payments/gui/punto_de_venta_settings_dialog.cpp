/*
 * Offers the terminal's menu as buttons and runs one action at a time. A button leads to
 * startAction, which asks for values in a MenuFormDialog, asks for a confirmation, or goes
 * straight to runAction; that coroutine waits for the menu and hands the outcome to showResult. A
 * voucher in the result can then be printed by a second coroutine. Both coroutines can outlive the
 * dialog, so they hold a watch on m_liveness and touch no member once it has ended.
 */
#include "payments/gui/punto_de_venta_settings_dialog.h"

#include "core/notices.h"
#include "payments/gui/provider_badge.h"
#include "platform/clock.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

QPushButton* button(const QString& text, const QString& name, QWidget* parent, const QString& variant = {},
    const QString& color = u"primary"_s)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // whichever has the focus. Dialogs that want a default button set it themselves.
    b->setAutoDefault(false);
    if (!variant.isEmpty()) {
        b->setProperty("variant", variant);
        b->setProperty("color", color);
    }
    return b;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setWordWrap(true);
    ui::setTone(label, u"disabled"_s);
    return label;
}

// A confirmation with the action's label as title: "Volver" or "Continuar".
QDialog* confirmation(const MenuAction& action, QWidget* parent)
{
    // Only builds the dialog. The caller connects accepted, sets its deletion and opens it.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(u"menuConfirmation"_s);
    dialog->setWindowTitle(action.label);
    auto* column = new QVBoxLayout(dialog);
    auto* title = ui::plainLabel(action.label, dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* text
        = ui::plainLabel(action.hint.isEmpty() ? u"Esta operación no se puede deshacer."_s : action.hint, dialog);
    text->setObjectName(u"confirmationText"_s);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* back = button(u"Volver"_s, u"backButton"_s, dialog, u"outlined"_s);
    auto* go = button(u"Continuar"_s, u"continueButton"_s, dialog, u"contained"_s, u"error"_s);
    buttons->addWidget(back);
    buttons->addWidget(go);
    column->addLayout(buttons);
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter goes back rather than on, so a dangerous action needs a deliberate choice.
    back->setDefault(true);
    back->setFocus();
    return dialog;
}

} // namespace

MenuFormDialog::MenuFormDialog(const MenuAction& action, QDate today, Notices& notices, QWidget* parent)
    : QDialog(parent)
    , m_action(action)
    , m_today(today)
{
    setObjectName(u"menuForm"_s);
    setWindowTitle(action.label);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    auto* title = ui::plainLabel(action.label, this);
    QFont heading = title->font();
    heading.setBold(true);
    heading.setPixelSize(18);
    title->setFont(heading);
    column->addWidget(title);
    if (!action.hint.isEmpty())
        column->addWidget(secondaryLabel(action.hint, this));

    QWidget* first = nullptr;
    // Works on the dialog's own copy of the action: options loaded here stay in m_action, where
    // refresh and firstError find them later.
    for (MenuField& field : m_action.fields) {
        m_values.insert(field.key, initialFieldValue(field, today));
        if (field.loadOptions) {
            // A failed load is reported and the form still opens, with the options the field
            // already had.
            try {
                field.options = field.loadOptions();
            } catch (const std::exception& error) {
                notices.error(QString::fromUtf8(error.what()), 10s);
            }
        }
        // Only a select without an initial value is preselected: by the option marked porDefecto,
        // the last one if several are, or else by the sole option there is.
        if (field.kind == u"select"_s && m_values.value(field.key).isEmpty()) {
            for (const MenuOption& option : field.options) {
                if (option.porDefecto)
                    m_values.insert(field.key, option.value);
            }
            if (m_values.value(field.key).isEmpty() && field.options.size() == 1)
                m_values.insert(field.key, field.options.first().value);
        }

        auto* label = ui::plainLabel(field.label, this);
        column->addWidget(label);
        QWidget* input = nullptr;
        if (field.kind == u"select"_s) {
            auto* combo = new QComboBox(this);
            // The blank entry appears only when nothing is chosen. Without it the box would
            // display the first option while m_values still held an empty value.
            if (m_values.value(field.key).isEmpty())
                combo->addItem(QString(), QString());
            for (const MenuOption& option : field.options)
                combo->addItem(option.label, option.value);
            // Done before the signal is connected, so the initial choice does not count as
            // touched. A value that is not among the options gives -1, raised to the first entry.
            combo->setCurrentIndex(std::max(0, combo->findData(m_values.value(field.key))));
            const QString key = field.key;
            connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, key] {
                m_values.insert(key, combo->currentData().toString());
                m_touched.insert(key, true);
                refresh();
            });
            input = combo;
        } else {
            auto* edit = new QLineEdit(m_values.value(field.key), this);
            if (field.kind == u"date"_s)
                edit->setPlaceholderText(u"AAAA-MM-DD"_s);
            const MenuField copy = field;
            // textEdited fires for typing only, so the setText below does not call this again. The
            // text is rewritten only when something was dropped, because setText moves the cursor
            // to the end.
            connect(edit, &QLineEdit::textEdited, this, [this, edit, copy](const QString& typed) {
                const QString kept = sanitiseFieldInput(copy, typed);
                if (kept != typed)
                    edit->setText(kept);
                m_values.insert(copy.key, kept);
                // A field emptied again counts as untouched: its note returns to the hint, while
                // the line above the buttons still names what is missing.
                m_touched.insert(copy.key, !kept.isEmpty());
                refresh();
            });
            input = edit;
        }
        input->setObjectName(u"field-"_s + field.key);
        label->setBuddy(input);
        column->addWidget(input);
        auto* note = secondaryLabel(QString(), this);
        note->setObjectName(u"note-"_s + field.key);
        m_notes.insert(field.key, note);
        column->addWidget(note);
        if (!first)
            first = input;
    }

    m_blocking = ui::plainLabel(QString(), this);
    m_blocking->setObjectName(u"blockingText"_s);
    m_blocking->setWordWrap(true);
    ui::setTone(m_blocking, u"error-strong"_s);
    column->addWidget(m_blocking);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancelButton"_s, this, u"outlined"_s);
    m_continue
        = button(u"Continuar"_s, u"continueButton"_s, this, u"contained"_s, action.danger ? u"error"_s : u"primary"_s);
    // Undoes what button() switched off, so that Enter in a field continues.
    m_continue->setAutoDefault(true);
    m_continue->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Checks once more before closing, so accepted means that every field passed validation.
    connect(m_continue, &QPushButton::clicked, this, [this] {
        if (!firstError())
            accept();
    });
    // Has to follow the creation of the notes, the blocking line and the button, since refresh
    // writes to all of them.
    refresh();
    if (first)
        first->setFocus();
}

// Returns the error of the first failing field in form order. The validator also receives all
// values and today's date, so one field can be checked against another.
std::optional<QString> MenuFormDialog::firstError() const
{
    for (const MenuField& field : m_action.fields) {
        if (auto error = validateMenuField(field, m_values.value(field.key), m_values, m_today))
            return error;
    }
    return std::nullopt;
}

// Runs after each change and goes over all fields, since a new value in one can change the verdict
// on another.
void MenuFormDialog::refresh()
{
    for (const MenuField& field : m_action.fields) {
        QLabel* note = m_notes.value(field.key);
        const auto error = validateMenuField(field, m_values.value(field.key), m_values, m_today);
        QString text;
        // A select shows its hint or the loading text, never its error. The other fields show an
        // error only once touched, so a new form does not open full of complaints.
        if (field.kind == u"select"_s)
            text = !field.hint.isEmpty() ? field.hint : field.options.isEmpty() ? u"Cargando…"_s : QString();
        else if (error && m_touched.value(field.key))
            text = *error;
        else
            text = field.hint;
        ui::setPlainText(note, text);
        note->setVisible(!text.isEmpty());
    }
    // Does not depend on what was touched, so it explains from the start why the button is
    // disabled.
    const auto blocking = firstError();
    ui::setPlainText(m_blocking, blocking ? u"Para continuar: "_s + *blocking : QString());
    m_blocking->setVisible(blocking.has_value());
    m_continue->setEnabled(!blocking);
}

PuntoDeVentaSettingsDialog::PuntoDeVentaSettingsDialog(
    CardTerminalMenu& menu, const ui::Theme& theme, bool instalacion, const QStringList& servicios, QWidget* parent)
    : QDialog(parent)
    , m_menu(menu)
{
    setObjectName(u"puntoDeVentaSettingsDialog"_s);
    const QString title = instalacion ? u"Pinpad del punto de venta"_s : u"Menú del punto de venta"_s;
    setWindowTitle(title);
    setMinimumSize(640, 600);
    resize(720, 680);
    // For a provider that is not registered the sections stay empty: the dialog opens without
    // actions, and its badge hides itself.
    if (menu.deps().providers.find(menu.provider()))
        m_sections = visibleMenuSections(sitefMenu(), instalacion, servicios);

    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* heading = ui::plainLabel(title, this);
    heading->setObjectName(u"menuTitle"_s);
    QFont headingFont(theme.headingFontFamily);
    headingFont.setPixelSize(22);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    header->addWidget(heading, 1);
    header->addWidget(new ProviderBadge(menu.deps().providers, menu.provider(), ProviderBadge::Size::Medium, this));
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 8, 0);

    m_resultBox = ui::noticeBox(u"info"_s, QString(), QString(), body, true);
    m_print = button(u"Imprimir"_s, u"printButton"_s, m_resultBox, u"outlined"_s);
    m_voucher = new QPlainTextEdit(m_resultBox);
    m_voucher->setObjectName(u"voucherText"_s);
    m_voucher->setReadOnly(true);
    m_voucher->setFont(QFont(theme.monoFontFamily));
    m_voucher->setMinimumHeight(160);
    // Relies on noticeBox laying out its content in a QVBoxLayout; the voucher and the print
    // button go below the notice text.
    auto* resultColumn = qobject_cast<QVBoxLayout*>(m_resultBox->layout());
    resultColumn->addWidget(m_voucher);
    resultColumn->addWidget(m_print, 0, Qt::AlignLeft);
    m_resultBox->hide();
    list->addWidget(m_resultBox);

    for (const MenuSection& section : m_sections) {
        auto* sectionTitle = ui::plainLabel(section.title, body);
        QFont caps = sectionTitle->font();
        caps.setCapitalization(QFont::SmallCaps);
        caps.setBold(true);
        caps.setLetterSpacing(QFont::PercentageSpacing, 106);
        sectionTitle->setFont(caps);
        sectionTitle->setContentsMargins(0, 10, 0, 2);
        list->addWidget(sectionTitle);
        for (const MenuAction& action : section.actions) {
            auto* b = button(action.label, u"action-"_s + action.key, body, u"outlined"_s,
                action.danger ? u"error"_s : u"primary"_s);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            const QString key = action.key;
            connect(b, &QPushButton::clicked, this, [this, key] { startAction(key); });
            // Keys have to be unique across sections: a repeated one would replace the earlier
            // button here, while findAction would keep returning the first action.
            m_buttons.insert(action.key, b);
            list->addWidget(b);
            if (!action.hint.isEmpty())
                list->addWidget(secondaryLabel(action.hint, body));
        }
    }
    list->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_close = button(u"Cerrar"_s, u"closeButton"_s, this, u"contained"_s);
    footer->addWidget(m_close);
    column->addLayout(footer);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_print, &QPushButton::clicked, this, [this] { printVoucher(); });
    if (!m_buttons.isEmpty())
        m_buttons.value(m_sections.first().actions.first().key)->setFocus();
}

PuntoDeVentaSettingsDialog::~PuntoDeVentaSettingsDialog()
{
    // Tells a suspended runAction or printVoucher that the dialog is gone, so that it stops when
    // it resumes.
    m_liveness.end();
}

// Escape and the window's close button come through here as well, so none of them closes the
// dialog while an action runs.
void PuntoDeVentaSettingsDialog::reject()
{
    if (running())
        return;
    QDialog::reject();
}

// The pointer leads into m_sections, which is filled in the constructor. It is null for an unknown
// key.
const MenuAction* PuntoDeVentaSettingsDialog::findAction(const QString& key) const
{
    for (const MenuSection& section : m_sections) {
        for (const MenuAction& action : section.actions) {
            if (action.key == key)
                return &action;
        }
    }
    return nullptr;
}

void PuntoDeVentaSettingsDialog::startAction(const QString& key)
{
    const MenuAction* found = findAction(key);
    // m_prompt is set while a form or confirmation is open, so a second action cannot start behind
    // it.
    if (!found || running() || m_prompt)
        return;
    // Copied because the lambdas below keep it until the prompt is answered.
    const MenuAction action = *found;
    // The old result goes as soon as an action is chosen, even if its prompt is then cancelled, so
    // a voucher is not taken for that of the new action.
    m_result.reset();
    m_resultBox->hide();

    // Fields come before danger: a dangerous action with fields gets the form alone, with a red
    // button, and no second confirmation.
    if (!action.fields.isEmpty()) {
        auto* form = new MenuFormDialog(action, m_menu.deps().clock.now().toLocalTime().date(), m_menu.notices(), this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        m_prompt = form;
        connect(form, &QDialog::finished, this, [this] { m_prompt = nullptr; });
        // The values can still be read here: deletion on close is deferred to the event loop, so
        // the form outlives its accepted signal.
        connect(form, &QDialog::accepted, this, [this, form, action] { runAction(action, form->values()); });
        // Returns at once; the action continues from the accepted signal.
        form->open();
        return;
    }
    if (action.danger) {
        QDialog* confirm = confirmation(action, this);
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        m_prompt = confirm;
        connect(confirm, &QDialog::finished, this, [this] { m_prompt = nullptr; });
        connect(confirm, &QDialog::accepted, this, [this, action] { runAction(action, {}); });
        confirm->open();
        return;
    }
    runAction(action, {});
}

// Takes the key of the action that starts, or an empty one when it is over. Everything that could
// start, print or close is disabled in between.
void PuntoDeVentaSettingsDialog::setRunning(const QString& key)
{
    m_running = key;
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        const MenuAction* action = findAction(it.key());
        // The text is always built from the action's label, so the hourglass disappears when the
        // key no longer matches.
        it.value()->setText(it.key() == key ? action->label + u"  ⏳"_s : action->label);
        it.value()->setEnabled(key.isEmpty());
    }
    m_close->setEnabled(key.isEmpty());
    m_print->setEnabled(key.isEmpty());
    // Disabling a button takes its focus away, so it goes back to the action just run and the
    // keyboard user keeps their place.
    if (key.isEmpty() && m_buttons.contains(m_resultLabel))
        m_buttons.value(m_resultLabel)->setFocus();
}

// Both parameters are taken by value: they live in the coroutine's frame, while references could
// dangle after the first co_await.
QCoro::Task<> PuntoDeVentaSettingsDialog::runAction(MenuAction action, MenuValues values)
{
    const auto watch = m_liveness.watch();
    setRunning(action.key);
    const std::optional<AgentResult> result = co_await m_menu.run(action, values);
    // From here on the dialog may have been destroyed during the wait, so this comes before any
    // use of a member.
    if (watch.ended())
        co_return;
    // Holds the action's key, not its text. It is set before setRunning, which uses it to give
    // back the focus; printVoucher finds the title with it.
    m_resultLabel = action.key;
    setRunning({});
    // Without a result the box stays hidden as startAction left it, but actionFinished is still
    // emitted.
    if (result)
        showResult(action, *result);
    emit actionFinished(action.key);
}

void PuntoDeVentaSettingsDialog::showResult(const MenuAction& action, const AgentResult& result)
{
    m_result = result;
    // The notice takes markup for the bold label, so the message from the terminal is escaped and
    // shown literally.
    ui::setNotice(m_resultBox, result.approved ? u"success"_s : u"error"_s, QString(),
        ui::bold(action.label) + ui::escaped(u" — "_s + result.message), true);
    // A voucher of blanks only counts as none: the text and the print button are hidden.
    const bool hasVoucher = result.voucher && !result.voucher->trimmed().isEmpty();
    m_voucher->setPlainText(hasVoucher ? *result.voucher : QString());
    m_voucher->setVisible(hasVoucher);
    m_print->setVisible(hasVoucher);
    m_resultBox->show();
    // The box sits above the sections, so after pressing a button far down it would be out of
    // view.
    if (auto* scroll = findChild<QScrollArea*>())
        scroll->ensureWidgetVisible(m_resultBox);
}

QCoro::Task<> PuntoDeVentaSettingsDialog::printVoucher()
{
    if (!m_result || !m_result->voucher || running())
        co_return;
    const auto watch = m_liveness.watch();
    const MenuAction* action = findAction(m_resultLabel);
    // Copied before the wait: the action buttons stay enabled while printing, and starting one
    // resets m_result.
    const QString text = *m_result->voucher;
    const QString title = action ? action->label.toUpper() : QString();
    const auto& printer = m_menu.deps().printPlainText;
    m_print->setEnabled(false);
    m_print->setText(u"Imprimiendo…"_s);
    // This outcome stands when no printer function is set, so the cashier is told that there is no
    // receipt printer.
    PrintOutcome outcome { false, NO_RECEIPT_PRINTER };
    if (printer) {
        try {
            outcome = co_await printer(text, title);
        } catch (const std::exception& error) {
            outcome = PrintOutcome { false, QString::fromUtf8(error.what()) };
        }
    }
    if (watch.ended())
        co_return;
    m_print->setText(u"Imprimir"_s);
    // An action may have started while the voucher was printing; the button then stays disabled
    // until setRunning ends it.
    m_print->setEnabled(!running());
    if (outcome.success)
        m_menu.notices().success(u"Comprobante enviado a la ticketera."_s, 8s);
    else
        m_menu.notices().error(u"No se pudo imprimir: "_s + outcome.message, 8s);
    // Marks the end of the attempt, whether or not it succeeded.
    emit printed();
}

} // namespace talmir::payments
