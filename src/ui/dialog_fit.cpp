#include "ui/dialog_fit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::ui {

namespace {

class ScreenCap final : public QObject
{
public:
    explicit ScreenCap(QDialog* dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
        dialog->installEventFilter(this);
        // What changes inside the scrolling body asks its own layout, not the dialog's.
        if (auto* scroll = dialog->findChild<QScrollArea*>(u"dialogBody"_s, Qt::FindDirectChildrenOnly);
            scroll && scroll->widget()) {
            m_body = scroll->widget();
            m_body->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool ours = watched == m_dialog || (m_body && watched == m_body);
        if (ours && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) {
            cap();
            // Once the layout took the change in: a body that grew (a report that loaded after the dialog
            // opened) makes the dialog taller, up to the screen, rather than scrolling in a sliver.
            QMetaObject::invokeMethod(this, &ScreenCap::grow, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void cap()
    {
        const QScreen* screen = m_dialog->screen();
        if (!screen)
            return;
        const int room = screen->availableGeometry().height() - kDialogScreenMargin;
        if (room <= 0)
            return;
        m_dialog->setMaximumHeight(room);
        if (m_dialog->height() > room)
            m_dialog->resize(m_dialog->width(), room);
    }

    void grow()
    {
        const QScreen* screen = m_dialog->screen();
        auto* scroll = m_dialog->findChild<QScrollArea*>(u"dialogBody"_s, Qt::FindDirectChildrenOnly);
        if (!screen || !scroll || !scroll->widget() || !m_dialog->isVisible())
            return;
        const int room = screen->availableGeometry().height() - kDialogScreenMargin;
        const int missing = scroll->widget()->sizeHint().height() - scroll->viewport()->height();
        if (missing <= 0 || m_dialog->height() >= room)
            return;
        m_dialog->resize(m_dialog->width(), std::min(room, m_dialog->height() + missing));
    }

    QDialog* m_dialog;
    QPointer<QWidget> m_body;
};

} // namespace

void fitToScreen(QDialog* dialog)
{
    auto* column = qobject_cast<QBoxLayout*>(dialog->layout());
    if (!column || column->count() < 2 || dialog->findChild<QScrollArea*>(u"dialogBody"_s, Qt::FindDirectChildrenOnly))
        return;

    // Made inside the dialog, so that what moves into it keeps its place in the dialog's focus.
    auto* scroll = new QScrollArea(dialog);
    auto* body = new QWidget(scroll);
    body->setObjectName(u"dialogBodyContent"_s);
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(
        column->spacing() >= 0 ? column->spacing() : dialog->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing));
    // Everything but the last row: the buttons stay where they were.
    while (column->count() > 1) {
        const int stretch = column->stretch(0);
        QLayoutItem* item = column->takeAt(0);
        if (QWidget* widget = item->widget()) {
            inner->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout* layout = item->layout()) {
            layout->setParent(nullptr);
            inner->addLayout(layout, stretch);
        } else {
            inner->addItem(item);
        }
    }

    scroll->setObjectName(u"dialogBody"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // As tall as its content while the screen has room for it.
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    column->insertWidget(0, scroll, 1);
    new ScreenCap(dialog);
}

DialogFitter::DialogFitter(QObject* parent)
    : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

DialogFitter::~DialogFitter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool DialogFitter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || !dialog->screen())
        return false;
    const int room = dialog->screen()->availableGeometry().height() - kDialogScreenMargin;
    if (room > 0 && dialog->sizeHint().height() > room)
        fitToScreen(dialog);
    return false;
}

} // namespace talmir::ui
