#pragma once

#include "app/screen_failure.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace talmir {

// One zone of the window (the header bar, the screen under it): a failure inside it, while it is
// built or while it handles an event, swaps in its failure panel, is logged, and sends one "fatal"
// entry to the server's error log. The rest of the window keeps working; "Recargar" builds the zone
// again.
//
// Children: "zoneFailure" (the panel), "zoneFailureTitle", "zoneFailureText", "zoneReloadButton".
class ZoneBoundary : public QWidget
{
    Q_OBJECT

public:
    using Factory = std::function<QWidget*(QWidget* parent)>;
    using Reporter = std::function<void(const sync::ErrorLogEntry& entry)>;

    // `compact`: the panel in one row, for a zone as low as the header bar.
    ZoneBoundary(QString zone, Factory factory, Reporter reporter, bool compact = false, QWidget* parent = nullptr);

    const QString& zone() const { return m_zone; }
    bool hasFailed() const { return m_failed; }
    QWidget* content() const { return m_content; }

    // Shows the panel; a failure while the panel is up is only logged.
    void fail(const ScreenFailure& failure);
    // Builds the zone again.
    void reload();

    // The nearest zone around `object` (itself included), or none.
    static ZoneBoundary* around(QObject* object);

signals:
    void failed();

private:
    void build();

    QString m_zone;
    Factory m_factory;
    Reporter m_reporter;
    QStackedLayout* m_stack;
    QWidget* m_panel;
    QPointer<QWidget> m_content;
    bool m_failed = false;
};

} // namespace talmir
