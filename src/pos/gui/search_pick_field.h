#pragma once

// A field that searches as it is typed, with the list of what it found under it: Down enters the
// list, Enter or Space picks, Esc or Up on the first row goes back to the field. While nothing is
// listed, a line says why (too little typed, or nothing found).

#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace talmir::pos::gui {

class SearchPickField : public QWidget
{
    Q_OBJECT

public:
    // The labels of what the text finds; the caller keeps the records in the same order.
    using Search = std::function<QStringList(const QString& text)>;

    SearchPickField(
        const QString& name, const QString& placeholder, std::chrono::milliseconds delay, QWidget* parent = nullptr);

    void setSearch(Search search) { m_search = std::move(search); }
    void setEmptyTexts(const QString& tooShort, const QString& nothingFound);
    // Shows a text in the field without searching (the name of what was picked).
    void showChosen(const QString& text);
    void clear();

    QLineEdit* field() const { return m_field; }
    QListWidget* list() const { return m_list; }
    QLabel* status() const { return m_status; }

    static constexpr int kMinimumChars = 2;

signals:
    void picked(int row);
    // The cashier typed: whatever was picked before no longer holds.
    void edited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run();
    void showResults(const QStringList& labels);
    void pick(int row);

    Search m_search;
    QString m_tooShort;
    QString m_nothingFound;
    QLineEdit* m_field;
    QListWidget* m_list;
    QLabel* m_status;
    QTimer* m_timer;
};

} // namespace talmir::pos::gui
