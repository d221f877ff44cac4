#pragma once

#include "fiscal/pre_z_reconciliation.h"

#include <QFrame>

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Cuadre con el sistema": the till's figures since the last Z against the X report, the period's
// numbering checks and their notices, and the per-session and per-medium breakdowns. It only reads.
//
// Children: "preZChip", "preZCaption", "preZRows", "preZInvoices", "preZMachine", "preZNotice" (one per
// notice, its "kind" property set), "preZSessions", "preZMedia", "preZIgtfNote".
class PreZReconciliationPanel : public QFrame
{
    Q_OBJECT
public:
    PreZReconciliationPanel(const PreZSummary& summary, const FiscalReportFigures& xReport, const ui::Theme& theme,
        QWidget* parent = nullptr);

    const PreZPanelContent& content() const { return m_content; }

private:
    PreZPanelContent m_content;
};

} // namespace talmir::fiscal
