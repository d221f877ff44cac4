#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// What the simulated card-terminal agent knows and answers: one open batch per acquirer network, the
// charges in it, the last voucher, and the refusals a test or the demo asks for. Replies use the agent's
// own keys and texts; the HTTP side lives in CardAgentSimulator.
namespace talmir::sim {

// Why the next charge is refused, with the texts the terminal prints for it.
enum class CardAgentRefusal {
    InsufficientFunds, // TRANSACCION NEGADA 116
    WrongPin, // CLAVE INVALIDA
    ExpiredCard, // TARJETA VENCIDA
    HolderData, // TRANSACCION NEGADA 190
    Denied, // TRANSACCION NEGADA 999, any other denial
    CancelledOnPinpad, // OPERACION ANULADA
    TerminalTimedOut, // TIEMPO EXCEDIDO
    NoConnection, // VALIDE SU CONEXION
    PinpadError, // ERROR PINPAD
    ProcessorFailed, // TRANSACCION FALLIDA
    InvalidDocument, // CEDULA INVALIDA
    MissingFields, // TODOS LOS CAMPOS SON REQUERIDOS
    AccountType, // VALIDE EL TIPO DE CUENTA
    InvalidAmount, // MONTO NO AUTORIZADO, code 5173999
    AmountRefused, // MONTO NO AUTORIZADO, another code
};

// The key of a refusal in the control request and on the command line ("fondos", "clave", ...).
std::optional<CardAgentRefusal> refusalFromKey(const QString& key);
QStringList refusalKeys();

struct CardAgentCharge
{
    QString reference;
    QString authCode;
    qint64 cents = 0;
    bool credit = false; // as the card really is
    QString maskedCard;
    bool voided = false;
};

struct CardAgentBatch
{
    int number = 1;
    QList<CardAgentCharge> charges;
};

class CardAgentState
{
public:
    struct Settings
    {
        QString terminal = QStringLiteral("00012345");
        QString serial = QStringLiteral("SN7788");
        QString merchant = QStringLiteral("FARMACIA DEMO TALMIR");
        QString cardNumber = QStringLiteral("4111111111111111"); // the card the customer presents
        QString brand = QStringLiteral("VISA");
        std::optional<bool> cardIsCredit; // none: what the till asked for
        QString saleAcquirer = QStringLiteral("platco"); // where charges land
        QSet<QString> affiliated { QStringLiteral("platco") };
        int firstBatch = 15;
        int firstReference = 101;
    };

    CardAgentState();
    explicit CardAgentState(Settings settings);

    // The agent's replies to the two POST routes; `now` is the terminal's clock.
    QJsonObject sale(const QJsonObject& request, const QDateTime& now);
    QJsonObject menu(const QJsonObject& request, const QDateTime& now);

    // The refusal of the next charges, in order; each is used once.
    void queueRefusal(CardAgentRefusal refusal) { m_refusals.append(refusal); }
    // The next charges answer exactly these replies, in order, and charge nothing: the ways a real agent
    // writes its answers, for the till's reading of them.
    void queueReply(const QJsonObject& reply) { m_replies.append(reply); }
    // A normal close that fails with the acquirer (a forced close still goes through).
    void setCloseFails(bool fails) { m_closeFails = fails; }
    void setPinpadConnected(bool connected) { m_pinpadConnected = connected; }
    // The network the next charges land in ("platco" or "consorcio").
    void setSaleAcquirer(const QString& acquirer) { m_settings.saleAcquirer = acquirer; }

    // Charges that moved money for an invoice number, whatever became of their answer: the count a test
    // asserts to know a card was charged exactly once.
    int chargesFor(const QString& invoice) const { return m_chargesPerInvoice.value(invoice); }
    int chargeCount() const { return m_chargeCount; }
    // Voids asked for a charge's operation number, approved or not: a void asked twice shows here.
    int voidsAskedFor(const QString& reference) const { return m_voidsAskedPerReference.value(reference); }

    const CardAgentBatch& openBatch(const QString& acquirer) const;
    const Settings& settings() const { return m_settings; }

private:
    QJsonObject voidCharge(const QJsonObject& request, const QDateTime& now);
    QJsonObject closeBatch(const QString& acquirer, bool forced, const QDateTime& now);
    QJsonObject report(const QString& acquirer, const QDateTime& now);
    QString totalsVoucher(const QString& title, const QString& acquirer, const QDateTime& now) const;
    QString nextNumber(int& counter) const;

    Settings m_settings;
    QMap<QString, CardAgentBatch> m_batches;
    QList<CardAgentRefusal> m_refusals;
    QList<QJsonObject> m_replies;
    QString m_lastVoucher;
    int m_nextReference = 0;
    int m_nextAuth = 0;
    QHash<QString, int> m_chargesPerInvoice;
    QHash<QString, int> m_voidsAskedPerReference;
    int m_chargeCount = 0;
    bool m_closeFails = false;
    bool m_pinpadConnected = true;
};

// "1.234,56" for 123456 cents.
QString formatBs(qint64 cents);

} // namespace talmir::sim
