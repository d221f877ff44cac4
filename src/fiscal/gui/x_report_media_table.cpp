/*
 * Shows which printer medium each payment method lands in, as a read-out built once in the
 * constructor from the given lines. Every line becomes one table row with the method, an arrow and
 * the medium, between a caption and a footnote.
 */
#include "fiscal/gui/x_report_media_table.h"

#include "fiscal/gui/pre_z_tables.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

XReportMediaTable::XReportMediaTable(
    const QList<XReportMediaLine>& lines, const ui::Theme& theme, bool dense, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"xReportMediaTable"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(dense ? 2 : 6);
    // Hiding explicitly keeps the empty widget hidden when its parent is shown later, and a hidden
    // widget takes no room in the parent's layout. The method returns early, so no caption, table
    // or footnote exists in this case.
    if (lines.isEmpty()) {
        hide();
        return;
    }
    auto* caption = ui::plainLabel(X_REPORT_MEDIA_CAPTION, this);
    caption->setFont(theme.font(ui::TextStyle::Subtitle2));
    layout->addWidget(caption);
    QList<PreZLine> rows;
    for (const XReportMediaLine& line : lines)
        rows.append({ line.label, u"→"_s, line.mediumName });
    auto* table = fixedTable(new PreZLinesModel(rows), false, this);
    table->setObjectName(u"mediaLines"_s);
    layout->addWidget(table);
    auto* footnote = ui::plainLabel(X_REPORT_MEDIA_FOOTNOTE, this);
    footnote->setObjectName(u"mediaFootnote"_s);
    footnote->setWordWrap(true);
    footnote->setFont(theme.font(ui::TextStyle::Caption));
    footnote->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(footnote);
}

} // namespace talmir::fiscal
