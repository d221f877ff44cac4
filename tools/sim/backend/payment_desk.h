#pragma once

// The bank behind the simulated server's payment validations: the mobile payments and transfers it
// confirms, the changes it sends, and the switches tests turn to choose what the bank answers.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace talmir::sim {

struct TenantState;

struct PaymentDesk
{
    // What the bank says of a payment the till asks about.
    enum class Verdict {
        Validated, // the money arrived
        Refused, // the bank finds no such payment
        AlreadyUsed, // the bank says the payment was already taken
        NoAnswer, // the bank did not answer in time ("sin_respuesta"): the same attempt may ask again
        Misconfigured, // the till's validation service is not set up
    };

    // What happens to a change sent by mobile payment, or what its look-up finds.
    enum class ChangeVerdict {
        Sent,
        Refused,
        Unknown, // "no_se_sabe": it may have left
    };

    struct Validation
    {
        QString id;
        QString clientUuid;
        QString terminalId;
        QString tipo; // "pago_movil" or "transferencia"
        QString metodo;
        QString banco;
        QString referencia;
        QString referenciaDelBanco;
        double montoBs = 0;
        QString creadoEl; // ISO
        QJsonObject answer;
    };

    struct Change
    {
        QString id;
        QString clientUuid;
        QString terminalId;
        double montoBs = 0;
        QString factura;
        QString estado; // "enviado", "rechazado" or "no_se_sabe"
        QString creadoEl;
        QJsonObject request;
    };

    // Switches for tests.
    Verdict verdict = Verdict::Validated; // for every reference not listed below
    QHash<QString, Verdict> verdictByReference;
    ChangeVerdict changeVerdict = ChangeVerdict::Sent;
    QList<ChangeVerdict> lookupVerdicts; // what the next look-ups find, in order; then `lookupVerdict`
    ChangeVerdict lookupVerdict = ChangeVerdict::Sent;
    bool connects = true;

    // What the bank saw.
    QList<Validation> validations; // confirmed payments
    QHash<QString, QJsonObject> settledAttempts; // by clientUuid: the answer of an attempt that ended
    int bankQueries = 0;
    QList<Change> changes;
    QStringList lookups; // change ids, in the order they were looked up
    QList<QJsonObject> reports;
    QSet<int> closedBanks;

    Change* change(const QString& id);
    Change* changeByAttempt(const QString& clientUuid);
    QString newId(const QString& prefix);

private:
    qint64 m_nextId = 0;
};

// The tenant's desk, made on first use.
PaymentDesk& paymentDesk(TenantState& tenant);

} // namespace talmir::sim
