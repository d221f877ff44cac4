#pragma once

#include "fiscal/fiscal_reports.h"

#include <QFrame>

namespace talmir::fiscal {

// The figures of a fiscal X or Z report in an information panel ("Reporte X · Máquina ...").
class FiscalReportSummary : public QFrame
{
    Q_OBJECT
public:
    explicit FiscalReportSummary(
        const FiscalReportFigures& report, const QString& title = {}, QWidget* parent = nullptr);
};

} // namespace talmir::fiscal
