#pragma once

#include "fiscal/note_templates.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Motivo (justificación)": the reason selector and the justification it fills, editable for free text
// and while the template has blanks, a caption otherwise. The rules live in NoteReasonChoice; the debit
// note and the return's reason use the same field.
//
// Children: "reasonCombo", "justificationField" (with its caption "justificationLabel"),
// "justificationCaption".
class NoteReasonField : public QWidget
{
    Q_OBJECT
public:
    NoteReasonField(QList<NoteTemplate> templates, const ui::Theme& theme, QWidget* parent = nullptr);

    const NoteReasonChoice& choice() const { return m_choice; }
    QString justification() const { return m_choice.text(); }
    bool accepted() const { return m_choice.accepted(); }

    void setContext(const NoteTemplateContext& context);
    void setGoodsBackOnSale(bool backOnSale);
    void setLocked(bool locked);
    void clear();

    QComboBox* combo() const { return m_combo; }
    QPlainTextEdit* editor() const { return m_editor; }

signals:
    void changed();

private:
    void chosen(int index);
    void showChoice();

    NoteReasonChoice m_choice;
    QComboBox* m_combo;
    QLabel* m_editorLabel;
    QPlainTextEdit* m_editor;
    QLabel* m_caption;
    bool m_locked = false;
    bool m_showing = false;
};

} // namespace talmir::fiscal
