/*
 * Lays out a report's title and lines as labels inside a frame named and tagged like an
 * information notice; the figures are read once, so other figures need a new widget.
 */
#include "fiscal/gui/fiscal_report_summary.h"

#include "ui/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

FiscalReportSummary::FiscalReportSummary(const FiscalReportFigures& report, const QString& title, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"notice"_s);
    setProperty("kind", u"info"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    auto* heading = ui::plainLabel(fiscalReportSummaryTitle(report, title), this);
    heading->setObjectName(u"noticeTitle"_s);
    layout->addWidget(heading);
    for (const FiscalReportSummaryLine& line : fiscalReportSummaryLines(report)) {
        auto* label = ui::plainLabel(line.text, this);
        // The label's own font is copied and only its weight changed, so bold lines keep the
        // family and size of the rest.
        if (line.bold) {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
        }
        layout->addWidget(label);
    }
}

} // namespace talmir::fiscal
