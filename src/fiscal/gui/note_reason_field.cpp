/*
 * Keeps a reason selector, a text editor and a caption in step with one NoteReasonChoice, which
 * holds the justification. Picking a reason or changing the context, the goods flag or the lock
 * updates the state first and then redraws through showChoice(), which decides whether the editor,
 * the caption or neither is seen. Typing goes the other way, from the editor into the choice, and
 * m_showing keeps the two directions apart.
 */
#include "fiscal/gui/note_reason_field.h"

#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

NoteReasonField::NoteReasonField(QList<NoteTemplate> templates, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_choice(templates)
{
    setObjectName(u"noteReasonField"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* label = ui::plainLabel(u"Motivo (justificación)"_s, this);
    column->addWidget(label);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(u"reasonCombo"_s);
    // The first entry carries an empty key, which chosen() reads as no reason picked.
    m_combo->addItem(u"Elija un motivo"_s, QString());
    for (const NoteTemplate& entry : templates)
        m_combo->addItem(entry.label, entry.key);
    label->setBuddy(m_combo);
    column->addWidget(m_combo);

    m_editorLabel = ui::plainLabel(QString(), this);
    m_editorLabel->setObjectName(u"justificationLabel"_s);
    column->addSpacing(4);
    column->addWidget(m_editorLabel);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(u"justificationField"_s);
    m_editor->setTabChangesFocus(true);
    m_editor->setFixedHeight(theme.px(58));
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editorLabel->setBuddy(m_editor);
    column->addWidget(m_editor);

    m_caption = ui::plainLabel(QString(), this);
    m_caption->setObjectName(u"justificationCaption"_s);
    m_caption->setWordWrap(true);
    m_caption->setFont(theme.font(ui::TextStyle::Body2));
    ui::setTone(m_caption, u"secondary"_s);
    column->addWidget(m_caption);

    // Connected only after the combo is filled: the first addItem() moves the index from -1 to 0,
    // which would run chosen() before the editor and the caption exist.
    connect(m_combo, &QComboBox::currentIndexChanged, this, &NoteReasonField::chosen);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_showing)
            return;
        m_choice.setText(m_editor->toPlainText());
        emit changed();
    });
    showChoice();
}

void NoteReasonField::chosen(int index)
{
    const QString key = m_combo->itemData(index).toString();
    if (key.isEmpty())
        m_choice.clear();
    else
        m_choice.choose(key);
    showChoice();
    emit changed();
}

void NoteReasonField::showChoice()
{
    // setPlainText() below emits textChanged at once; the flag keeps that from being taken for
    // typing and emitting changed().
    m_showing = true;
    const auto editing = m_choice.editing();
    const bool editable
        = editing == NoteReasonChoice::Editing::FreeText || editing == NoteReasonChoice::Editing::Blanks;
    m_editorLabel->setText(editing == NoteReasonChoice::Editing::FreeText ? u"Justificación"_s
                                                                          : u"Complete los datos [entre corchetes]"_s);
    // Replacing the text resets the cursor and the undo history, so an equal text is left alone.
    if (m_editor->toPlainText() != m_choice.text())
        m_editor->setPlainText(m_choice.text());
    m_editorLabel->setVisible(editable);
    m_editor->setVisible(editable);
    m_editor->setEnabled(editable && !m_locked);
    ui::setPlainText(m_caption, m_choice.text());
    m_caption->setVisible(editing == NoteReasonChoice::Editing::Caption);
    m_showing = false;
}

void NoteReasonField::setContext(const NoteTemplateContext& context)
{
    m_choice.setContext(context);
    showChoice();
    emit changed();
}

void NoteReasonField::setGoodsBackOnSale(bool backOnSale)
{
    m_choice.setGoodsBackOnSale(backOnSale);
    showChoice();
    emit changed();
}

void NoteReasonField::setLocked(bool locked)
{
    m_locked = locked;
    m_combo->setEnabled(!locked);
    showChoice();
}

void NoteReasonField::clear()
{
    // From another index this runs chosen(), which also emits changed(). At index 0 it emits
    // nothing, so the choice is cleared explicitly below.
    m_combo->setCurrentIndex(0);
    m_choice.clear();
    showChoice();
}

} // namespace talmir::fiscal
