/*
 * Reads the totals of a batch out of the plain text of a voucher with regular expressions.
 * parseBatchTotals looks for the amounts first and gives up when there is none, so it can be run
 * on any voucher; the remaining fields are optional extras. Amounts go through parseAgentAmount,
 * which turns the Venezuelan notation into a double.
 */
#include "payments/agent_result.h"

#include <QRegularExpression>

#include <cmath>

namespace talmir::payments {

namespace {

// Only the first match in the text counts.
std::optional<QString> capture(const QString& text, const QRegularExpression& pattern, int group = 1)
{
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(group);
}

std::optional<double> amountAfter(const QString& voucher, const char* label)
{
    // The label is escaped because "Total TDC+TDD" holds a plus sign. White space must follow the
    // label, so "Total TDC" does not match the line of the combined total.
    const QRegularExpression pattern(
        QRegularExpression::escape(QLatin1String(label)) + QStringLiteral("\\s+Bs\\s*([0-9.,]+)"));
    const auto amount = capture(voucher, pattern);
    return amount ? parseAgentAmount(*amount) : std::nullopt;
}

std::optional<int> countBefore(const QString& voucher, const char* label)
{
    // The label goes in unescaped and must hold no pattern signs. "012 TOTAL CREDITO  Bs" gives
    // 12.
    const QRegularExpression pattern(QStringLiteral("([0-9]{3}) ") + QLatin1String(label) + QStringLiteral("\\s+Bs"));
    const auto count = capture(voucher, pattern);
    return count ? std::optional(count->toInt()) : std::nullopt;
}

} // namespace

std::optional<double> parseAgentAmount(const QString& text)
{
    QString plain = text;
    // Dots go before the comma becomes the decimal point, or that point would be removed too.
    // "1.234,56" becomes "1234,56", then 1234.56; "1.500" is 1500.
    plain.remove(QLatin1Char('.'));
    const qsizetype comma = plain.indexOf(QLatin1Char(','));
    if (comma >= 0)
        plain[comma] = QLatin1Char('.');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<BatchTotals> parseBatchTotals(const std::optional<QString>& voucher)
{
    if (!voucher || voucher->isEmpty())
        return std::nullopt;
    const QString& text = *voucher;

    BatchTotals totals;
    totals.creditBs = amountAfter(text, "Total TDC");
    totals.debitBs = amountAfter(text, "Total TDD");
    totals.totalBs = amountAfter(text, "Total TDC+TDD");
    if (!totals.creditBs && !totals.debitBs && !totals.totalBs)
        return std::nullopt;

    // Takes the first two words of the line under the column heads: "T01 045 9" gives terminal
    // "T01" and batch "045". Without such a table both stay empty and the totals are still
    // returned.
    static const QRegularExpression header(QStringLiteral("Terminal\\s+Lote\\s+S/N POS\\s*\\n\\s*(\\S+)\\s+(\\S+)"));
    if (const auto match = header.match(text); match.hasMatch()) {
        totals.terminal = match.captured(1);
        totals.batch = match.captured(2);
    }
    totals.creditCount = countBefore(text, "TOTAL CREDITO");
    totals.debitCount = countBefore(text, "TOTAL DEBITO");
    static const QRegularExpression verifier(QStringLiteral("CODIGO VERIFICADOR:\\s*(\\S+)"));
    totals.verifierCode = capture(text, verifier);
    return totals;
}

} // namespace talmir::payments
