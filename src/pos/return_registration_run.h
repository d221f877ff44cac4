#pragma once

// What the files of the return share: one return's state from step to step, and its log.

#include "pos/return_registration.h"

#include "data/till_values.h"

#include <QLoggingCategory>

namespace talmir::pos {

Q_DECLARE_LOGGING_CATEGORY(lcReturnRegistration)

inline QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

struct ReturnRegistration::Run
{
    ReturnRequest request;
    ReturnContext context;
    QList<ReturnLine> lines; // with units coming back
    double goodsUsd = 0;
    fiscal::NoteTaxTotals goodsBs; // the lines at the sale's rate
    IgtfShare igtf;
    double totalUsd = 0;
    double rate = 0;
    QList<payments::PaymentLine> refunds;
    std::optional<fiscal::NoteTaxTotals> noteBs; // the note on paper
    std::optional<QJsonObject> emittedNote;
    std::optional<double> noteTotalBs; // the note on paper with the IGTF given back
    QString uuid;
    QString cashSessionId;
    bool restock = false; // the goods go back to the shelf
};

} // namespace talmir::pos
