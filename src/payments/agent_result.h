#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// What the card-terminal agent answers, read into one normalised result. Pure functions over the reply:
// the agent's key order matters (the first of two candidate keys wins), so the reply keeps it.
namespace talmir::payments {

namespace agent_outcome {
inline const QString approved = QStringLiteral("approved");
inline const QString rejected = QStringLiteral("rejected");
inline const QString timeout = QStringLiteral("timeout");
inline const QString cancelled = QStringLiteral("cancelled");
inline const QString terminalError = QStringLiteral("terminal_error");
inline const QString badRequest = QStringLiteral("bad_request");
inline const QString unknown = QStringLiteral("unknown");
} // namespace agent_outcome

// Totals of a batch as its report or close voucher prints them.
struct BatchTotals
{
    std::optional<QString> terminal; // serial of the terminal
    std::optional<QString> batch;
    std::optional<double> creditBs;
    std::optional<double> debitBs;
    std::optional<double> totalBs;
    std::optional<int> creditCount;
    std::optional<int> debitCount;
    std::optional<QString> verifierCode; // what the bank asks for when a batch is disputed

    friend bool operator==(const BatchTotals&, const BatchTotals&) = default;
};

// The result of every card-terminal operation. Results made without a reply (checks, transport failures)
// carry only approved, outcome, message and raw.
struct AgentResult
{
    bool approved = false;
    QString outcome; // one of agent_outcome
    QString message; // Spanish, shown to the cashier as it is
    std::optional<QString> detail; // the agent's own text, cleaned
    std::optional<QString> code;
    std::optional<QString> reference; // operation number: the only key a charge can be voided with
    std::optional<QString> authCode;
    std::optional<QString> cardLast4;
    std::optional<QString> cardBrand;
    std::optional<QString> batch;
    std::optional<QString> voucher;
    std::optional<QString> instrument;
    std::optional<QString> cardBank;
    std::optional<QString> cardBankCode;
    std::optional<QString> acquirerBank;
    std::optional<QString> acquirerBankCode;
    std::optional<QString> txType; // debit or credit as the terminal really charged
    std::optional<BatchTotals> batchTotals;
    QJsonValue raw; // the reply (card numbers masked) or the failure record
};

struct TerminalCheckResult
{
    bool connected = false;
    QString message;
    QJsonValue raw;
};

struct AgentClassification
{
    QString outcome;
    QString message;

    friend bool operator==(const AgentClassification&, const AgentClassification&) = default;
};

// One member of a reply object, in the agent's order. `text` is the value as text: a string as it is, a
// number as the agent wrote it, true/false, or compact JSON; none for null.
struct AgentReplyMember
{
    QString key;
    QJsonValue value;
    std::optional<QString> text;
};

// A reply as the agent sent it. A body that is not one JSON value becomes the object
// {"_nonJson": body, "_httpStatus": status}. Card numbers are masked on the way in: a full card number
// never leaves this type.
class AgentReply
{
public:
    static AgentReply fromBody(int httpStatus, const QByteArray& body);

    const QJsonValue& value() const { return m_value; }
    bool isObject() const { return m_value.isObject(); }
    const QList<AgentReplyMember>& members() const { return m_members; }

private:
    QJsonValue m_value;
    QList<AgentReplyMember> m_members;
};

// Why a request got no reply.
struct AgentTransportFailure
{
    bool timedOut = false; // its own time-out fired: the agent may still finish the operation
    QString error; // description of the failure, for the record
};

// The reply read into a result; `defaultText` is the operation's text for a reply that says nothing.
AgentResult toResult(const AgentReply& reply, const QString& defaultText);

// What an agent's text (or a voucher) says: an approval in so many words, a denial ("NEGADA", "NO APROBADA",
// "NO FUE AUTORIZADA", "DECLINADA", ...), or any other sign that the operation did not go through.
struct AgentWording
{
    bool affirmsApproval = false; // an approval word that no "no" takes back
    bool denies = false;
    bool failureSign = false; // a denial, an error, a cancelled or expired card, ...
};
AgentWording readAgentWording(const QString& text, bool voucher);

// Outcome and message for the agent's text and response code.
AgentClassification classify(const std::optional<QString>& detail, const std::optional<QString>& code);

// White space runs folded to one blank, ends trimmed, a leading copy of the code and its blank dropped;
// none for a text that comes out empty.
std::optional<QString> cleanDetail(const std::optional<QString>& text, const std::optional<QString>& code);

// A report or reprint answered with a voucher and no sign of failure counts as done, with `text`.
AgentResult informational(const AgentResult& result, const QString& text);

struct AgentStamp
{
    QString invoiceDate; // YYMMDD
    QString invoiceTime; // HHMMSS
};

// The moment in the PC's local time.
AgentStamp stamp(const QDateTime& moment);

// Totals found in a report or close voucher; none when no total amount is found.
std::optional<BatchTotals> parseBatchTotals(const std::optional<QString>& voucher);

// An es-VE amount ("1.234,56"); none when it does not read as a finite number.
std::optional<double> parseAgentAmount(const QString& text);

// A request that got no reply: "unknown" when its time-out fired, else "terminal_error".
AgentResult agentFailureResult(const AgentTransportFailure& failure, const QString& words);

// Canonical decomposition, accents removed, lower case, white space folded and trimmed.
QString normaliseAgentText(const QString& text);

// At most `limit` characters; a longer text is cut, trimmed at its end and given "…".
QString shortenText(const QString& text, qsizetype limit);

} // namespace talmir::payments
