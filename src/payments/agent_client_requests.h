#pragma once

#include "payments/agent_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// The requests the card-terminal agent understands: code tables, the checks a charge passes before it is
// sent, and the JSON bodies, whose keys go in the agent's own fixed order.
namespace talmir::payments {

// A charge, a void, a close, a report or a reprint waits for the customer or the bank; a check does not.
inline constexpr std::chrono::milliseconds AGENT_LONG_TIMEOUT { 90000 };
inline constexpr std::chrono::milliseconds AGENT_SHORT_TIMEOUT { 15000 };

inline const QString AGENT_SALE_PATH = QStringLiteral("/api/ventaTransaccion");
inline const QString AGENT_MENU_PATH = QStringLiteral("/api/menuTransaccion");
inline const QString AGENT_CHECK_PATH = QStringLiteral("/api/verificarPinPad");

// The acquirer networks a terminal closes its batches with.
enum class Acquirer { Platco, Consorcio };

QString acquirerKey(Acquirer acquirer); // "platco", "consorcio"
QString acquirerLabel(Acquirer acquirer); // "Platco", "Consorcio"
std::optional<Acquirer> acquirerFromKey(const QString& key);

// Field `opmenu` of the menu requests.
namespace agent_menu {
inline constexpr char commTest[] = "1";
inline constexpr char reprint[] = "2";
inline constexpr char voidSale[] = "3";
inline constexpr char closePlatco[] = "5";
inline constexpr char closeConsorcio[] = "6";
inline constexpr char reportPlatco[] = "11";
inline constexpr char reportConsorcio[] = "12";
} // namespace agent_menu

// "debito" → "2", "credito" → "3" in a sale; "debito" → "1", "credito" → "2" in a void: the same card
// type has different codes.
std::optional<QString> saleCardCode(const QString& cardType);
std::optional<QString> voidCardCode(const QString& cardType);
// "corriente" → "1", "ahorro" → "2", "especial" → "3".
std::optional<QString> accountTypeCode(const QString& accountType);

struct AgentSaleInput
{
    double amountBs = 0;
    QString cardType; // "debito" or "credito"
    QString customerDoc; // the card holder's identity document
    std::optional<QString> accountType; // none: "corriente"
    QString invoiceNumber;
    std::optional<QDateTime> at; // none: now
};

struct AgentVoidInput
{
    double amountBs = 0; // exactly what was charged
    QString cardType;
    QString reference; // the charge's operation number
};

// The card holder's document as the agent takes it: its digits.
QString documentDigits(const QString& document);

// A charge the agent would not take: the "bad_request" result, checked in the agent's order (card type,
// amount, document, account type). None when the charge may be sent.
std::optional<AgentResult> refuseSale(const AgentSaleInput& input);
// A void without a card type the agent knows is refused the same way.
std::optional<AgentResult> refuseVoid(const AgentVoidInput& input);

// Bodies of accepted requests. Amounts travel as numbers rounded to the cent.
QByteArray agentSaleRequest(const AgentSaleInput& input, const QDateTime& moment);
QByteArray agentCommTestRequest();
QByteArray agentReprintRequest();
QByteArray agentVoidRequest(const AgentVoidInput& input);
QByteArray agentCloseRequest(Acquirer acquirer, bool forced);
QByteArray agentReportRequest(Acquirer acquirer);

} // namespace talmir::payments
