#pragma once

#include "payments/transcribed_close_card.h"

#include <QFrame>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

// A wireless terminal's close, copied from its voucher. Enter in a field compares; saving is a button of
// its own, so a second Enter never saves by surprise.
//
// Children: "batchField", "countField", "debitField", "creditField", "formWarning", "compareButton",
// "comparisonTable", "sinceText", "countsText", "comparisonNotice", "offlineNotice", "saveButton",
// "correctButton", "savedChip", "savedNotice", "anotherButton".
class TranscribedCloseCardWidget : public QFrame
{
    Q_OBJECT

public:
    TranscribedCloseCardWidget(TranscribedCloseCard& card, const ui::Theme& theme, QWidget* parent = nullptr);

private:
    void refresh();
    void pushForm();
    void enterPressed();

    TranscribedCloseCard& m_card;
    QLineEdit* m_batch;
    QLineEdit* m_count;
    QLineEdit* m_debit;
    QLineEdit* m_credit;
    QLabel* m_warning;
    QPushButton* m_compare;
    QWidget* m_comparison;
    QLabel* m_since;
    QGridLayout* m_table;
    QLabel* m_counts;
    QFrame* m_notice;
    QFrame* m_offline;
    QPushButton* m_save;
    QPushButton* m_correct;
    QLabel* m_savedChip;
    QFrame* m_savedNotice;
    QPushButton* m_another;
};

} // namespace talmir::payments
