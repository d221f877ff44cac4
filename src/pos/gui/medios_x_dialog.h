#pragma once

// "Medios de pago en el Reporte X": which fiscal-printer medium each payment method of the till lands in,
// so the cashier can read the printed X against the till's methods. Opened from the shortcut bar's
// "Medios X"; Enter or Esc closes it.
//
// Children: "xReportMediaTable" (with "mediaLines"), "noMedia", "closeButton".

#include "fiscal/x_report_media.h"

#include <QDialog>

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

class MediosXDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString title;

    MediosXDialog(const QList<fiscal::XReportMediaLine>& lines, const ui::Theme& theme, QWidget* parent = nullptr);
};

} // namespace talmir::pos::gui
