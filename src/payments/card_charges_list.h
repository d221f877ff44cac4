#pragma once

#include "core/liveness.h"
#include "data/terminal_charges_repository.h"
#include "payments/card_charges.h"
#include "payments/supervisor_prompt.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace talmir {
class Notices;
}

namespace talmir::payments {

inline const QString CARD_CHARGES_TITLE = QStringLiteral("Cobros con tarjeta sin respaldo");

struct CardChargesContext
{
    CardTerminalDeps deps;
    Notices& notices;
    // Voiding gives money back: a supervisor authorises it ("pos.void").
    SupervisorPinPrompt supervisorPin {};
    // The charge ids held by this terminal's parked sales; empty: none.
    std::function<QSet<QString>()> parkedChargeIds {};
};

// The work list of the charge journal: charges sent without an answer or charged without a sale, and
// charges voided for a return that was never registered. Every action changes the journal and reloads.
class CardChargesList : public QObject
{
    Q_OBJECT

public:
    explicit CardChargesList(CardChargesContext context, QObject* parent = nullptr);
    ~CardChargesList() override;

    void reload();

    bool loading() const { return m_loading; }
    bool isEmpty() const { return m_awaitingReturn.isEmpty() && m_unresolved.isEmpty(); }
    const QList<data::TerminalChargeRow>& awaitingReturn() const { return m_awaitingReturn; }
    const QList<data::TerminalChargeRow>& unresolved() const { return m_unresolved; }
    bool isParked(const QString& chargeId) const { return m_parked.contains(chargeId); }
    bool isBusy(const QString& chargeId) const { return m_busy.contains(chargeId); }
    bool reprinting() const { return m_reprinting; }
    // The last load's failure; empty when it read.
    const QString& loadError() const { return m_loadError; }

    // "Ya lo resolví": the return was redone by hand.
    void settleReturned(const QString& chargeId);
    // "Devolver la plata (anular)": after a supervisor's PIN.
    void voidCharge(const QString& chargeId);
    // "Ya está registrado" and "No se cobró".
    void markAccounted(const QString& chargeId);
    void markNotCharged(const QString& chargeId);
    // "Sí se cobró": a charge without an answer that the terminal's voucher shows charged, under the operation
    // number printed on it (digits, 1 to 12). It is then charged without a sale: its own sale takes it back
    // without charging again, or it is given back. False when the number does not read.
    bool markCharged(const QString& chargeId, const QString& reference);
    static bool isOperationNumber(const QString& reference);
    // A void sent without a known answer, settled by what the terminal's last voucher shows: "Sí se anuló"
    // (the money went back) and "No se anuló" (the charge stands as it was).
    void settleVoid(const QString& chargeId, bool voided);
    // The terminal's last voucher, the one source of what it did.
    void reprintLast();

    // What a row shows.
    static QString amountText(double amountBs);
    static QString chipText(const data::TerminalChargeRow& charge, bool parked);
    static QString detailLine(const data::TerminalChargeRow& charge, const QString& time, const QTimeZone& zone);
    static QString referenceText(const data::TerminalChargeRow& charge);
    // The moment a row is listed under: the void's for a void in flight or a charge given back, else the charge's.
    static QString listedTime(const data::TerminalChargeRow& charge);

signals:
    void changed();

private:
    const data::TerminalChargeRow* find(const QString& chargeId) const;
    void setBusy(const QString& chargeId, bool busy);
    void markByHand(const QString& chargeId, bool accounted);
    QCoro::Task<> runVoid(data::TerminalChargeRow charge);
    QCoro::Task<> runReprint(QString provider);

    CardChargesContext m_context;
    bool m_loading = false;
    QString m_loadError;
    QList<data::TerminalChargeRow> m_awaitingReturn;
    QList<data::TerminalChargeRow> m_unresolved;
    QSet<QString> m_parked;
    QSet<QString> m_busy;
    bool m_reprinting = false;
    Liveness m_liveness;
};

// A journal time (SQLite's UTC form or ISO-8601) in the zone, as "5/3/2025, 9:07:03 a. m."; the text as
// stored when it cannot be read.
QString journalTimeText(const QString& stored, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace talmir::payments
