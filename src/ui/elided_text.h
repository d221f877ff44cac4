#pragma once

#include <QLabel>
#include <QPushButton>

namespace talmir::ui {

// Texts that give way when space is short: each asks for its whole text but takes any width down to a
// few letters, cut with "…"; while cut, the whole text is its tooltip (unless a tooltip already says
// more). Names go here, never figures.

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }
    void setBaseToolTip(const QString& tip);
    bool isCut() const { return text() != m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString m_full;
    QString m_baseTip;
};

// A button (a header chip) whose label gives way the same way.
class ElidedButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ElidedButton(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }
    void setBaseToolTip(const QString& tip);
    bool isCut() const { return m_cut; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize hintFor(const QString& text) const;
    void fit();

    QString m_full;
    QString m_baseTip;
    bool m_cut = false;
};

} // namespace talmir::ui
