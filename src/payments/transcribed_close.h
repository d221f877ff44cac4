#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <variant>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

// The batch close of a wireless card terminal, copied by the cashier from the close voucher, compared
// with what the server recorded through that terminal in every till of the branch, and saved on the
// server or, offline, in the till's batch journal for a later upload.
namespace talmir::payments {

// The form as typed.
struct TranscribedCloseForm
{
    QString lote;
    QString cantidad;
    QString debito;
    QString credito;
};

struct DeclaredClose
{
    QString lote;
    qint64 cantidad = 0;
    double debitoBs = 0;
    double creditoBs = 0;

    friend bool operator==(const DeclaredClose&, const DeclaredClose&) = default;
};

// The first failure's text, in the order batch, debit, credit, count.
std::variant<DeclaredClose, QString> validateTranscribedClose(const TranscribedCloseForm& form);

// A typed bolívar amount: blanks removed; with a "," every "." goes and the "," is the decimal point; at
// most two decimals. "1.234,56" is 1234.56, "1.234" is no amount (three decimals).
std::optional<double> parseTypedBs(const QString& text);

struct CloseFigures
{
    qint64 cobros = 0;
    double debitoBs = 0;
    double creditoBs = 0;

    friend bool operator==(const CloseFigures&, const CloseFigures&) = default;
};

struct TranscribedComparison
{
    double debitoBs = 0; // declared minus system
    double creditoBs = 0;
    double totalBs = 0;
    bool cuadra = false; // below half a cent
    bool desgloseTorcido = false; // squares, but debit and credit do not

    friend bool operator==(const TranscribedComparison&, const TranscribedComparison&) = default;
};
TranscribedComparison compareTranscribedClose(const DeclaredClose& declared, const CloseFigures& system);

// The server's account of a wireless terminal since its last close.
struct ResumenDelLote
{
    std::optional<QString> desde; // the last close; none when it was never closed
    std::optional<QString> ultimoLote;
    CloseFigures sistema;
};

struct CierreDelPuntoRequest
{
    qint64 cantidad = 0;
    double creditoBs = 0;
    double debitoBs = 0;
    QString lote;
    QString cajeroId; // empty: none
    QString id; // made when the card opens, kept across retries of this close
    QString metodo;
};

struct CierreDelPuntoAnswer
{
    QString lote;
    TranscribedComparison comparacion;
    CloseFigures sistema;
    std::optional<QString> desde;
};

// A 2xx answer that does not have the expected shape.
class UnreadableAnswer : public std::runtime_error
{
public:
    explicit UnreadableAnswer(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Throw BackendError as the client does, or UnreadableAnswer.
QCoro::Task<ResumenDelLote> fetchResumenDelLote(BackendClient& client, QString methodCode);
QCoro::Task<CierreDelPuntoAnswer> cerrarLoteDelPunto(BackendClient& client, CierreDelPuntoRequest request);

// The close in the batch journal (the same id is never written twice), uploaded already when `accepted`.
// Throws when it cannot be written.
void saveTranscribedClose(db::Database& db, const Clock& clock, const CierreDelPuntoRequest& request, bool accepted);

} // namespace talmir::payments
