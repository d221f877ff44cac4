#pragma once

#include "payments/mobile_change_rules.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace talmir::payments {

class PaymentValidationService;

// Whether change and refunds can go out by mobile payment now: while active it asks the server for this
// till's unconfirmed changes (6 s). An answer: "lista" with their number; no answer: "sin_conexion"; any
// other failure: "lista". Becoming active asks again, and so does reprobar().
class VueltoConnection : public QObject
{
    Q_OBJECT

public:
    explicit VueltoConnection(PaymentValidationService& service, QObject* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    void reprobar();

    QString conexion() const { return m_conexion; }
    int pendientes() const { return m_pendientes; }
    bool isProbing() const { return m_probing; }

signals:
    void changed();

private:
    QCoro::Task<> probe();

    PaymentValidationService& m_service;
    bool m_active = false;
    bool m_probing = false;
    int m_round = 0; // a later round's answer wins over an earlier one still on its way
    QString m_conexion = CONEXION_PROBANDO;
    int m_pendientes = 0;
};

} // namespace talmir::payments
