#pragma once

// Whether the computer has a network at all, as the platform sees it, and the moments it comes and
// goes: the loops force a probe and an upload when it comes back, and go offline when it goes.
// QNetworkInformation stands for it where Qt has a backend; tests use ManualReachability.

#include <QObject>

namespace talmir::sync {

class NetworkReachability : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // True unless the platform says there is no network (an unknown state counts as online).
    virtual bool isOnline() const = 0;

signals:
    void online();
    void offline();
};

// The platform's network information; always online where Qt has no backend for it.
class SystemReachability final : public NetworkReachability
{
    Q_OBJECT

public:
    explicit SystemReachability(QObject* parent = nullptr);
    bool isOnline() const override;

private:
    bool m_online = true;
};

// A network a test switches on and off.
class ManualReachability final : public NetworkReachability
{
    Q_OBJECT

public:
    using NetworkReachability::NetworkReachability;
    bool isOnline() const override { return m_online; }
    // Emits online() or offline() when the state changes.
    void setOnline(bool online);

private:
    bool m_online = true;
};

} // namespace talmir::sync
