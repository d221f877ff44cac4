/*
 * Wraps one part of the window in a stacked layout that holds the content its factory built and a
 * failure panel with a reload button. The constructor adds the panel and then builds; build()
 * turns an exception from the factory into a call to fail(), which is public and can also be
 * called from outside. m_failed links them: fail() sets it and reports once, reload() works only
 * while it is set, and build() clears it after a success.
 */
#include "app/gui/zone_boundary.h"

#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcZone, "talmir.zone")

ZoneBoundary::ZoneBoundary(QString zone, Factory factory, Reporter reporter, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_zone(std::move(zone))
    , m_factory(std::move(factory))
    , m_reporter(std::move(reporter))
    , m_stack(new QStackedLayout(this))
    , m_panel(new QWidget(this))
{
    setProperty("zone", m_zone);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_panel->setObjectName(u"zoneFailure"_s);

    auto* title = ui::plainLabel(SCREEN_FAILED_TITLE);
    title->setObjectName(u"zoneFailureTitle"_s);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    bold.setPixelSize(compact ? 14 : 20);
    title->setFont(bold);
    auto* text = ui::plainLabel(SCREEN_FAILED_TEXT);
    text->setObjectName(u"zoneFailureText"_s);
    text->setWordWrap(!compact);
    auto* reloadButton = new QPushButton(u"Recargar"_s);
    reloadButton->setObjectName(u"zoneReloadButton"_s);
    reloadButton->setProperty("variant", u"contained"_s);
    reloadButton->setProperty("color", u"primary"_s);
    connect(reloadButton, &QPushButton::clicked, this, &ZoneBoundary::reload);

    if (compact) {
        auto* row = new QHBoxLayout(m_panel);
        row->setContentsMargins(16, 4, 16, 4);
        row->addWidget(title);
        row->addWidget(text, 1);
        row->addWidget(reloadButton);
    } else {
        auto* column = new QVBoxLayout(m_panel);
        column->addStretch(1);
        title->setAlignment(Qt::AlignCenter);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        column->addWidget(text);
        column->addSpacing(12);
        column->addWidget(reloadButton, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_stack->addWidget(m_panel);
    // Runs after the panel is in the stack, since a failing factory makes fail() switch to it at
    // once. Nothing can be connected to failed() yet, so hasFailed() is what tells of a failure
    // here.
    build();
}

// Follows QObject parents, so an object that is not a widget also finds its zone; of nested zones
// the innermost wins.
ZoneBoundary* ZoneBoundary::around(QObject* object)
{
    for (QObject* o = object; o; o = o->parent()) {
        if (auto* zone = qobject_cast<ZoneBoundary*>(o))
            return zone;
    }
    return nullptr;
}

void ZoneBoundary::build()
{
    QWidget* content = nullptr;
    try {
        content = m_factory ? m_factory(this) : new QWidget(this);
    } catch (...) {
        ScreenFailure failure = describeFailure(std::current_exception());
        failure.stack = metaObject()->className() + u" ("_s + m_zone + u")"_s;
        fail(failure);
        return;
    }
    m_content = content;
    m_stack->addWidget(content);
    m_stack->setCurrentWidget(content);
    // Cleared last: while a reload runs it is still true, so a factory that throws again is logged
    // but neither reported nor signalled a second time.
    m_failed = false;
}

void ZoneBoundary::fail(const ScreenFailure& failure)
{
    qCCritical(lcZone).noquote() << "[pantalla] se cayó" << m_zone + u":"_s << failure.name + u": "_s + failure.message
                                 << failure.stack;
    if (m_failed)
        return;
    m_failed = true;
    if (m_content) {
        // It may be half way through something: out of sight, and gone once its event is over.
        m_stack->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_stack->setCurrentWidget(m_panel);
    if (m_reporter)
        m_reporter(screenFailureEntry(m_zone, failure));
    emit failed();
}

void ZoneBoundary::reload()
{
    if (!m_failed)
        return;
    build();
}

} // namespace talmir
