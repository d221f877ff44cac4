#pragma once

#include "fiscal/x_report_media.h"

#include <QWidget>

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Correspondencia con el Reporte X": each payment method with the printer medium it lands in. Renders
// nothing without lines; `dense` only tightens the spacing.
//
// Children: "mediaLines" (the table), "mediaFootnote".
class XReportMediaTable : public QWidget
{
    Q_OBJECT
public:
    XReportMediaTable(
        const QList<XReportMediaLine>& lines, const ui::Theme& theme, bool dense = false, QWidget* parent = nullptr);
};

} // namespace talmir::fiscal
