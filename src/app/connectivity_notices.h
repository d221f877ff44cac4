#pragma once

#include "sync/connectivity.h"

#include <QObject>

namespace talmir {

class Notices;

inline const QString CONNECTION_LOST_NOTICE
    = QStringLiteral("Internet se fue por un café. Siga vendiendo, Talmir se encarga.");
inline const QString CONNECTION_BACK_NOTICE
    = QStringLiteral("¡Internet volvió! Talmir ya le está contando todo lo que se perdió.");

// Tells the cashier when the connection goes and comes back, and when the server turns slow.
class ConnectivityNotices : public QObject
{
    Q_OBJECT

public:
    ConnectivityNotices(sync::Connectivity& connectivity, Notices& notices, QObject* parent = nullptr);

private:
    void follow(const sync::ConnectivityState& state);

    Notices& m_notices;
    bool m_online;
    bool m_slowShown;
};

} // namespace talmir
