/*
 * Puts a themed notice box inside a plain widget that fills it edge to edge, and hands title, text
 * and kind on to the ui helpers.
 */
#include "cash/gui/notice_panel.h"

#include "ui/notice_box.h"

#include <QFrame>
#include <QVBoxLayout>

namespace talmir::cash {

NoticePanel::NoticePanel(const QString& name, const QString& kind, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = ui::noticeBox(kind, {}, text, this);
    layout->addWidget(m_box);
}

void NoticePanel::set(const QString& kind, const QString& title, const QString& text)
{
    ui::setNotice(m_box, kind, title, text);
}

QLabel* NoticePanel::text() const
{
    return ui::noticeText(m_box);
}

QVBoxLayout* NoticePanel::column() const
{
    // The cast is unchecked: it relies on ui::noticeBox() laying its frame out with a QVBoxLayout.
    return static_cast<QVBoxLayout*>(m_box->layout());
}

} // namespace talmir::cash
