#pragma once

#include "core/liveness.h"
#include "payments/card_charges.h"
#include "payments/transcribed_close.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class Notices;
class LocalStorage;
} // namespace talmir

namespace talmir::payments {

struct TranscribedCloseContext
{
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
    Notices& notices;
    LocalStorage* storage = nullptr; // the remembered batch numbers; null: none
    std::function<QString()> cashierId {}; // the signed-in user's id
    std::function<void()> startUploads {}; // the till's pending uploads, not awaited
    UuidSource newUuid {};
};

// One wireless terminal's card in the batch-close dialog: the close copied from the device, compared
// with the server and saved there or, offline, in the till. The widget shows its state and forwards
// the cashier's intents.
class TranscribedCloseCard : public QObject
{
    Q_OBJECT

public:
    enum class Stage {
        Editing,
        Compared, // with the server's summary
        Offline, // declared, nothing to compare with
        SavedOnServer,
        SavedInTill,
    };

    TranscribedCloseCard(TranscribedCloseContext context, QString methodCode, QString label, QObject* parent = nullptr);
    ~TranscribedCloseCard() override;

    const QString& methodCode() const { return m_methodCode; }
    const QString& label() const { return m_label; }
    const QString& closeId() const { return m_id; }
    Stage stage() const { return m_stage; }
    bool busy() const { return m_busy; }
    bool fieldsLocked() const { return m_stage != Stage::Editing; }

    TranscribedCloseForm form() const { return m_form; }
    void setForm(const TranscribedCloseForm& form);

    // The check's failure under the fields; empty when none.
    const QString& warning() const { return m_warning; }
    const std::optional<DeclaredClose>& declared() const { return m_declared; }
    const std::optional<ResumenDelLote>& resumen() const { return m_resumen; }
    const std::optional<CierreDelPuntoAnswer>& accepted() const { return m_accepted; }

    // The comparison shown: the server's once saved there, else the card's own against the summary.
    std::optional<TranscribedComparison> comparison() const;
    std::optional<CloseFigures> systemFigures() const;

    // Texts of the compared state.
    QString sinceText() const; // "Lo cobrado por este punto en todas las cajas ..."
    QString countsText() const; // "Transacciones: ..."
    QString saveButtonText() const;
    QString savedChip() const; // "Lote 15 guardado" / "... guardado en la caja"; empty before saving
    QString savedInTillNotice() const; // the notice after a save in the till; empty otherwise

    void compare();
    void save();
    void correct();
    void another();

signals:
    void changed();

private:
    QCoro::Task<> runCompare();
    QCoro::Task<> runSave();
    void saveInTill(const CierreDelPuntoRequest& request);
    CierreDelPuntoRequest request() const;
    void setBusy(bool busy);

    TranscribedCloseContext m_context;
    QString m_methodCode;
    QString m_label;
    QString m_id;
    Stage m_stage = Stage::Editing;
    bool m_busy = false;
    TranscribedCloseForm m_form;
    QString m_warning;
    std::optional<DeclaredClose> m_declared;
    std::optional<ResumenDelLote> m_resumen;
    std::optional<CierreDelPuntoAnswer> m_accepted;
    Liveness m_liveness;
};

} // namespace talmir::payments
