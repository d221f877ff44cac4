#pragma once

// The date input of the till: shows and takes DD/MM/YYYY, and exchanges "YYYY-MM-DD" texts with its
// form. Typing a complete valid date (within the limits) reports it; clearing reports an empty text
// (offered only when the field is not required); an incomplete or invalid entry reports nothing. The
// calendar opens with the button, F4 or Alt+Down.

#include <QDate>
#include <QWidget>

class QCalendarWidget;
class QLabel;
class QLineEdit;
class QToolButton;

namespace talmir::ui {

class DateField : public QWidget
{
    Q_OBJECT

public:
    explicit DateField(QWidget* parent = nullptr);

    // The first 10 characters read as "YYYY-MM-DD"; anything else shows an empty field.
    void setValue(const QString& isoDate);
    // The date shown, as "YYYY-MM-DD"; empty when none is complete and valid.
    QString value() const;

    void setLabel(const QString& label);
    void setHint(const QString& hint);
    void setError(bool error);
    void setRequired(bool required);
    bool isRequired() const { return m_required; }
    // "YYYY-MM-DD" limits of the dates that can be chosen; empty: none.
    void setMinimum(const QString& isoDate);
    void setMaximum(const QString& isoDate);

    QLineEdit* editor() const { return m_edit; }

    // "2026-01-05" -> "05/01/2026"; empty when unreadable.
    static QString displayOf(const QString& isoDate);

signals:
    void changed(const QString& isoDate);
    void editingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void typed();
    void report(const QString& isoDate);
    void openCalendar();
    void chooseDate(const QDate& date);
    void clearValue();
    bool inRange(const QDate& date) const;
    void refreshLabel();

    QLabel* m_label = nullptr;
    QLineEdit* m_edit = nullptr;
    QToolButton* m_calendarButton = nullptr;
    QToolButton* m_clearButton = nullptr;
    QLabel* m_hint = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    QString m_labelText;
    QString m_reported;
    QDate m_minimum;
    QDate m_maximum;
    bool m_required = false;
};

} // namespace talmir::ui
