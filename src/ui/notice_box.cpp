/*
 * Builds a framed notice of title and text, and refills it in place. noticeBox() makes the labels
 * empty and leaves the filling to setNotice(), so new and updated boxes follow the same path. The
 * "noticePart" property links the two: part() finds the labels by it.
 */
#include "ui/notice_box.h"

#include "ui/plain_text.h"

#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace talmir::ui {

QFrame* noticeBox(const QString& kind, const QString& title, const QString& text, QWidget* parent, bool richText)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("notice"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* heading = ui::plainLabel(QString(), box);
    heading->setObjectName(QStringLiteral("noticeTitle"));
    heading->setProperty("noticePart", QStringLiteral("title"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(box);
    body->setObjectName(QStringLiteral("noticeText"));
    body->setProperty("noticePart", QStringLiteral("text"));
    body->setWordWrap(true);
    column->addWidget(body);
    setNotice(box, kind, title, text, richText);
    return box;
}

namespace {

// The part of the box, whatever name a dialog gave its label.
QLabel* part(QFrame* box, const QString& which)
{
    for (QLabel* label : box->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->property("noticePart").toString() == which)
            return label;
    }
    return nullptr;
}

} // namespace

QLabel* noticeText(QFrame* box)
{
    return part(box, QStringLiteral("text"));
}

// The box must come from noticeBox(): both labels are used without a null test.
void setNotice(QFrame* box, const QString& kind, const QString& title, const QString& text, bool richText)
{
    if (box->property("kind").toString() != kind) {
        box->setProperty("kind", kind);
        // Style sheet rules that depend on a property are not applied again when it changes;
        // unpolishing and polishing makes the new kind's colours appear.
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
    QLabel* heading = part(box, QStringLiteral("title"));
    ui::setPlainText(heading, title);
    heading->setVisible(!title.isEmpty());
    QLabel* body = noticeText(box);
    if (richText) {
        // Shown as given, so the caller escapes whatever is not markup, with escaped() or bold().
        // The format is set on each call, as the same box may go from plain to rich and back.
        body->setTextFormat(Qt::RichText);
        body->setText(text);
    } else {
        ui::setPlainText(body, text);
    }
    // A hidden label takes no room in the column, so a notice with only a title leaves no gap
    // below it.
    body->setVisible(!text.isEmpty());
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString bold(const QString& text)
{
    // Escaped before it is wrapped, so a "<" inside the text is shown as a character and cannot
    // start a tag.
    return QStringLiteral("<b>") + escaped(text) + QStringLiteral("</b>");
}

} // namespace talmir::ui
