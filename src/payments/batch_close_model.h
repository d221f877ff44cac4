#pragma once

#include "core/liveness.h"
#include "data/terminal_charges_repository.h"
#include "payments/card_batches.h"
#include "payments/payment_services.h"
#include "payments/transcribed_close_card.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::payments {

inline const QString BATCH_CLOSE_TITLE = QStringLiteral("Cierre de lote del punto de venta");

struct BatchCloseContext
{
    CardTerminalDeps deps;
    Notices& notices;
    TranscribedCloseContext transcribed;
    // The till's payment services; empty: read from the setting.
    std::function<PaymentServices()> services {};
    // Card money waiting in this terminal's parked sales, in USD; empty: none.
    std::function<double()> parkedCardUsd {};
};

// One integrated terminal (a payment method with a driver, or a provider with open batches) as the
// dialog shows it, with what this opening of the dialog learnt of it.
struct IntegratedTerminal
{
    QString provider;
    QString label;
    QString methodCode; // empty: none
    QList<data::OpenBatchGroup> groups; // every network's

    std::optional<AgentResult> read;
    std::optional<QString> failureNote; // a normal close that did not go through
    bool voucherShown = false;
    bool confirming = false;
    bool busy = false;
};

struct WirelessTerminal
{
    QString methodCode;
    QString label;
};

// The batch-close dialog's state: read the device's totals, compare them with the journal, close.
class BatchCloseModel : public QObject
{
    Q_OBJECT

public:
    explicit BatchCloseModel(BatchCloseContext context, QObject* parent = nullptr);
    ~BatchCloseModel() override;

    // On opening: what this opening learnt is dropped. "Actualizar" keeps it.
    void open();
    void reload();

    const QList<IntegratedTerminal>& terminals() const { return m_terminals; }
    const QList<WirelessTerminal>& wireless() const { return m_wireless; }
    // The transcribed-close card of a wireless terminal, kept while the dialog lives.
    TranscribedCloseCard* wirelessCard(const QString& methodCode);
    bool showsIntegrated() const { return m_showsIntegrated; }
    bool nothingToClose() const;
    int unresolvedCount() const { return m_unresolved; }
    double parkedCardUsd() const { return m_parkedCardUsd; }
    Acquirer acquirer() const { return m_acquirer; }
    const QString& loadError() const { return m_loadError; }
    bool anyBusy() const;
    bool canClose(int index) const;

    void setAcquirer(Acquirer acquirer);
    void read(int index);
    void reprint(int index);
    void askClose(int index);
    void cancelClose(int index);
    void close(int index, bool forced = false);
    void toggleVoucher(int index);

    // Texts of a card, for the dialog and its tests.
    QString unresolvedTitle() const;
    QString parkedText() const;
    // The card's open batches on the chosen network (with those of charges that do not say theirs).
    QList<data::OpenBatchGroup> groups(int index) const;
    QString chipText(const data::OpenBatchGroup& group) const;
    static QString countText(qint64 count);
    QString systemHeader(int index) const;
    data::OpenBatchGroup systemTotals(int index) const;
    QString deviceHeader(int index) const;
    QString closedElsewhereText(int index) const;
    QString comparisonText(int index) const;
    // "success", "warning" or "error"; empty without a comparison.
    QString comparisonKind(int index) const;
    QString confirmationText(int index) const;
    QString verifierText(int index) const;
    // The device's current batch once read; empty before.
    QString deviceBatch(int index) const;

signals:
    void changed();

private:
    QCoro::Task<> runRead(int index);
    QCoro::Task<> runReprint(int index);
    QCoro::Task<> runClose(int index, bool forced);
    IntegratedTerminal* at(int index);
    const IntegratedTerminal* at(int index) const;
    BatchOperationInput inputFor(const IntegratedTerminal& terminal, bool forced) const;
    void clearLearnt();

    BatchCloseContext m_context;
    QList<IntegratedTerminal> m_terminals;
    QList<WirelessTerminal> m_wireless;
    std::map<QString, std::unique_ptr<TranscribedCloseCard>> m_wirelessCards;
    bool m_showsIntegrated = false;
    int m_unresolved = 0;
    double m_parkedCardUsd = 0;
    Acquirer m_acquirer = Acquirer::Platco;
    QString m_loadError;
    Liveness m_liveness;
};

} // namespace talmir::payments
