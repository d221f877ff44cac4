/*
 * Lays out the reconciliation panel once, in its constructor, from a content value that
 * preZPanelContent works out of the summary and the X report. The parts go down one column:
 * heading with chip, caption, reconciliation table, numbering lines, notices, then the session and
 * media sections when the content has them. Nothing is refreshed afterwards, so new figures need a
 * new panel.
 */
#include "fiscal/gui/pre_z_reconciliation_panel.h"

#include "fiscal/gui/pre_z_tables.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// The object name is set only when one is given: the caption under the heading gets one, the
// section captions do without.
QLabel* caption(const QString& text, const ui::Theme& theme, QWidget* parent, const QString& name = {})
{
    auto* label = ui::plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme.font(ui::TextStyle::Caption));
    label->setForegroundRole(QPalette::PlaceholderText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* sectionTitle(const QString& text, const ui::Theme& theme, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setFont(theme.font(ui::TextStyle::Subtitle2));
    return label;
}

} // namespace

PreZReconciliationPanel::PreZReconciliationPanel(
    const PreZSummary& summary, const FiscalReportFigures& xReport, const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_content(preZPanelContent(summary, xReport))
{
    // Everything below reads m_content, which the initializer list has already filled. The theme
    // is not kept, only used while building.
    setObjectName(u"preZPanel"_s);
    setProperty("paper", u"outlined"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto* heading = new QHBoxLayout;
    auto* title = ui::plainLabel(u"Cuadre con el sistema"_s, this);
    title->setFont(theme.font(ui::TextStyle::Subtitle1));
    heading->addWidget(title);
    auto* chip = ui::plainLabel(m_content.chip, this);
    chip->setObjectName(u"preZChip"_s);
    chip->setProperty("chip", u"soft"_s);
    chip->setProperty("color", m_content.balanced ? u"success"_s : u"error"_s);
    heading->addWidget(chip);
    heading->addStretch(1);
    layout->addLayout(heading);
    layout->addWidget(caption(m_content.caption, theme, this, u"preZCaption"_s));

    // The model is created without a parent because fixedTable hands it to the view, and the view
    // belongs to this panel.
    auto* rows = fixedTable(new ReconciliationRowsModel(m_content.rows, theme.colors.error.main), true, this);
    rows->setObjectName(u"preZRows"_s);
    layout->addWidget(rows);

    auto* numbering = new QHBoxLayout;
    auto* invoices = ui::plainLabel(m_content.invoicesLine, this);
    invoices->setObjectName(u"preZInvoices"_s);
    // The stretch of 1 gives this line the spare width, which pushes the machine line to the right
    // edge.
    numbering->addWidget(invoices, 1);
    auto* machine = ui::plainLabel(m_content.machineLine, this);
    machine->setObjectName(u"preZMachine"_s);
    numbering->addWidget(machine);
    layout->addLayout(numbering);

    for (const PreZNotice& notice : m_content.notices) {
        QFrame* box = ui::noticeBox(notice.kind, QString(), notice.html, this, true);
        box->setProperty("preZNotice", true);
        layout->addWidget(box);
    }

    // An empty caption switches off the whole section, title and table included. The list of lines
    // itself is not tested.
    if (!m_content.sessionsCaption.isEmpty()) {
        layout->addWidget(sectionTitle(u"Por sesión de caja"_s, theme, this));
        layout->addWidget(caption(m_content.sessionsCaption, theme, this));
        // The header stays hidden because PreZLinesModel defines no titles, and Qt would number
        // the columns instead.
        auto* sessions = fixedTable(new PreZLinesModel(m_content.sessions), false, this);
        sessions->setObjectName(u"preZSessions"_s);
        layout->addWidget(sessions);
    }
    if (!m_content.mediaCaption.isEmpty()) {
        layout->addWidget(sectionTitle(u"Por medio de pago (cotejar con el papel)"_s, theme, this));
        layout->addWidget(caption(m_content.mediaCaption, theme, this));
        auto* media = fixedTable(new PreZLinesModel(m_content.media), false, this);
        media->setObjectName(u"preZMedia"_s);
        layout->addWidget(media);
        // Nested in the media section, so the note cannot appear without that table.
        if (!m_content.mediaIgtfNote.isEmpty()) {
            auto* note = new QLabel(this);
            note->setObjectName(u"preZIgtfNote"_s);
            note->setTextFormat(Qt::RichText);
            note->setWordWrap(true);
            note->setText(m_content.mediaIgtfNote);
            layout->addWidget(note);
        }
    }
}

} // namespace talmir::fiscal
