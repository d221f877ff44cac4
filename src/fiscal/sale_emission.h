#pragma once

// What the checkout hands to an emission method, and what comes back.

#include "fiscal/fiscal_line.h"
#include "fiscal/fiscal_media.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::fiscal {

struct EmissionCustomer
{
    QString doc;
    QString name;
    QString email;
    QString address;
};

// A charged sale to emit; kept whole as the journal's sale snapshot.
struct SaleEmissionInput
{
    QString clientUuid;
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    std::optional<EmissionCustomer> customer;
    double fxPaidUsd = 0; // foreign-currency payments, USD
    double bsPaidUsd = 0; // the other payments, USD
    double igtfBs = 0;
    std::optional<double> igtfBaseBs;
    double igtfRate = 0;
    QString documentNumber; // the sale's provisional number
    QString terminalCode;
    QList<FiscalPaymentInput> payments;

    QJsonObject toJson() const;
    // A snapshot read back; fields that are missing or of the wrong type take their defaults.
    static SaleEmissionInput fromJson(const QJsonObject& json);
};

QJsonObject fiscalLineToJson(const FiscalLine& line);
FiscalLine fiscalLineFromJson(const QJsonObject& json);

// One try of a method.
struct EmissionAttemptResult
{
    bool success = false;
    std::optional<QString> documentNumber; // decimal text
    QString message;
    QStringList retryCommands; // what was sent; empty when nothing was built
    QString port;
    // Set when the printer may still be inside the document (its run was cut short and the printer did
    // not show itself idle): a counter that has not moved then proves nothing.
    std::optional<QString> uncertainty;
    // How many of the commands the printer took, by the companion's count; none when it did not say.
    std::optional<qint64> commandsTaken;
};

struct EmittedDocument
{
    QString methodKey;
    QString documentType;
    std::optional<QString> documentNumber;
    QString emittedAt; // ISO-8601
    QString status = QStringLiteral("emitted");

    QJsonObject toJson() const;
};

struct EmissionFailure
{
    QString label;
    QString message;
    QString methodKey;
    bool incierto = false; // whether the document printed is not known

    QJsonObject toJson() const;
};

struct FiscalEmissionOutcome
{
    QList<EmittedDocument> emittedDocuments;
    std::optional<QString> primaryDocumentNumber;
    std::optional<QString> primaryMethodKey;
    std::optional<QString> primaryPort;
    QList<EmissionFailure> failures;

    QJsonObject toJson() const;
};

} // namespace talmir::fiscal
