/*
 * Builds the widgets the payment forms are put together from. The three specialised fields all
 * start from textField(); digitsField() then refuses bad input through a validator, while the
 * amount and document fields let the edit happen and rewrite the text afterwards. Looks are
 * carried by dynamic properties, so a change of variant ends in repolish(). Nothing is kept here
 * between calls: the widgets belong to the parent passed in, and the forms hold the pointers.
 */
#include "payments/gui/form_fields.h"

#include "payments/mobile_payment_entry.h"
#include "payments/payment_amounts.h"
#include "payments/payment_validation.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Keeps a field's text to what `keep` lets through, the cursor where the cashier was typing.
void filterAsTyped(QLineEdit* field, std::function<QString(const QString&)> keep)
{
    // textEdited answers the user's edits only, so the setText() below doesn't call this again.
    // For the same reason, text a form sets from code isn't filtered.
    QObject::connect(field, &QLineEdit::textEdited, field, [field, keep](const QString& text) {
        const QString kept = keep(text);
        if (kept == text)
            return;
        // Steps the cursor back by as many characters as were dropped. Typing "a" after the 2 of
        // "123" gives "12a3" with the cursor at 3; one character goes, so it lands at 2, still
        // before the 3.
        const int cursor = field->cursorPosition() - static_cast<int>(text.size() - kept.size());
        field->setText(kept);
        field->setCursorPosition(std::max(0, std::min(cursor, static_cast<int>(kept.size()))));
    });
}

} // namespace

// Call it after setProperty(): a style sheet rule that selects on a property isn't evaluated again
// by the change alone.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLineEdit* textField(const QString& name, const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    return field;
}

QLineEdit* digitsField(const QString& name, int limit, const QString& placeholder, QWidget* parent)
{
    auto* field = textField(name, placeholder, parent);
    field->setMaxLength(limit);
    // An empty or short text also matches, so a form still has to check the length itself.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,%1}"_s.arg(limit)), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

QLineEdit* amountField(const QString& name, const QString& placeholder, QWidget* parent)
{
    auto* field = textField(name, placeholder, parent);
    field->setAlignment(Qt::AlignRight);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    filterAsTyped(field, [](const QString& text) { return keepAmountChars(text, 2); });
    return field;
}

QLineEdit* documentField(const QString& name, const QString& placeholder, QWidget* parent)
{
    auto* field = textField(name, placeholder, parent);
    field->setMaxLength(11);
    filterAsTyped(field, [](const QString& text) { return keepDocumentChars(text); });
    return field;
}

QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* label = ui::plainLabel(caption, box);
    label->setBuddy(field);
    column->addWidget(label);
    // From here the field is shown and hidden with the box, which is how a form hides a caption
    // and its field in one call.
    field->setParent(box);
    column->addWidget(field);
    // A name taken from the placeholder stays. A bank selector has none, so it gets the caption.
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(caption);
    return box;
}

QComboBox* bankSelector(const QString& name, QWidget* parent)
{
    auto* banks = new QComboBox(parent);
    banks->setObjectName(name);
    for (const BankOption& option : bankOptions())
        banks->addItem(option.label, option.value);
    banks->setCurrentIndex(0);
    return banks;
}

void setContained(QPushButton* button, bool contained)
{
    button->setProperty("variant", contained ? u"contained"_s : u"outlined"_s);
    button->setProperty("color", u"primary"_s);
    repolish(button);
}

QPushButton* button(const QString& name, const QString& text, bool contained, QWidget* parent)
{
    auto* pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(name);
    // In a dialog an auto-default button would answer Enter as well, next to what onEnter() runs.
    pushButton->setAutoDefault(false);
    setContained(pushButton, contained);
    return pushButton;
}

QLabel* statusLine(const QString& name, QWidget* parent)
{
    auto* line = ui::plainLabel(QString(), parent);
    line->setObjectName(name);
    line->setWordWrap(true);
    line->hide();
    return line;
}

void setStatus(QLabel* line, const ui::Theme&, const QString& kind, const QString& text)
{
    ui::setPlainText(line, text);
    // Forms call this on every render, so the tone is set again only when the kind changes. A new
    // line has no kind yet and gets its tone on the first call.
    if (line->property("kind").toString() != kind) {
        line->setProperty("kind", kind);
        // A notice's colour without the box: a one-line hint under a field.
        ui::setTone(line,
            kind == u"error"_s         ? u"error-strong"_s
                : kind == u"warning"_s ? u"warning-strong"_s
                : kind == u"success"_s ? u"success"_s
                                       : u"secondary"_s);
    }
    line->setVisible(!text.isEmpty());
}

// `run` may be called with incomplete fields, since the digits validator accepts those too; it
// must do its own checks.
void onEnter(QLineEdit* field, std::function<void()> run)
{
    QObject::connect(field, &QLineEdit::returnPressed, field, [run] { run(); });
}

} // namespace talmir::payments
