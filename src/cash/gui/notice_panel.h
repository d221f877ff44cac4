#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace talmir::cash {

// A coloured notice of the theme under a name of its own: the box keeps the name the global rules
// colour it by, the panel carries the screen's name. Its labels are "noticeTitle" and "noticeText".
class NoticePanel : public QWidget
{
    Q_OBJECT

public:
    NoticePanel(const QString& name, const QString& kind, const QString& text, QWidget* parent = nullptr);

    // Kind ("info", "warning", "error", "success"), title (hidden when empty) and text.
    void set(const QString& kind, const QString& title, const QString& text);
    QLabel* text() const;
    // The box's own column, for a button under the text.
    QVBoxLayout* column() const;

private:
    QFrame* m_box;
};

} // namespace talmir::cash
