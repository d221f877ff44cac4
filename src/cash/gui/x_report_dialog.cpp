/*
 * Shows a partial report of the running shift and, where the fiscal printer is enabled, prints its
 * X report. The constructor builds every widget, then reload() starts a coroutine that fetches the
 * report and hands it to showReport(), which swaps the busy bar for the figures or an error.
 * Printing takes a similar path from printFiscalX() to showFiscalX(), independent of the loading.
 * Both coroutines hold the dialog through a QPointer, since it may be closed while they wait, and
 * a run counter discards answers overtaken by a newer load.
 */
#include "cash/gui/x_report_dialog.h"

#include "cash/cash_session_service.h"
#include "cash/gui/notice_panel.h"
#include "core/chained_error.h"
#include "core/notices.h"
#include "fiscal/gui/fiscal_report_summary.h"
#include "ui/dialog_fit.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcXDialog, "talmir.cash.x")

namespace talmir::cash {

namespace {

// Figures fill the grid row by row: the sixth (i = 5) goes to row 1, column 1.
constexpr int kFiguresPerRow = 4;

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setWordWrap(true);
    ui::setTone(label, u"secondary"_s);
    return label;
}

} // namespace

// The asynchronous halves of reload() and printFiscalX(). They are static and take their arguments
// by value, because a suspended coroutine can outlive both the call that started it and the
// dialog.
struct XReportDialog::Flows
{
    static QCoro::Task<> load(QPointer<XReportDialog> self, CashSessionService* cash, QString sessionId, int run)
    {
        std::optional<XReport> report;
        QString error;
        try {
            report = co_await cash->fetchXReport(sessionId);
        } catch (const std::exception& failure) {
            error = errorMessage(failure);
            // A failure with a blank message still needs a visible text, or the dialog would show
            // neither report nor error.
            if (error.trimmed().isEmpty())
                error = u"No se pudo leer el Reporte X."_s;
        }
        // The dialog may be gone by now, or reload() may have run again. If run 1 answers after
        // run 2 has started, m_run is 2 and the old answer is dropped, leaving the busy bar to run
        // 2.
        if (self && self->m_run == run)
            self->showReport(report, error);
    }

    static QCoro::Task<> print(QPointer<XReportDialog> self, FiscalXContext context)
    {
        // The outcome carries either a report or an error text, and showFiscalX() sorts them out.
        // The context is the coroutine's own copy, so it stays valid if the dialog closes while
        // printing.
        const FiscalXPrint printed = co_await imprimirReporteXFiscal(context);
        if (self)
            self->showFiscalX(printed);
    }
};

XReportDialog::XReportDialog(XReportDialogContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"xReportDialog"_s);
    setWindowTitle(u"Reporte X"_s);
    setMinimumWidth(dialogWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* title = ui::plainLabel(u"Reporte X"_s, this);
    title->setObjectName(u"xTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(secondaryLabel(u"Corte parcial de la jornada en curso"_s, this));

    // Without a session this line takes the place of the report: reload() returns at once for the
    // same condition, so the content stays hidden and nothing is fetched.
    if (m_context.sessionId.trimmed().isEmpty()) {
        auto* none = ui::plainLabel(u"No hay sesión de caja abierta."_s, this);
        none->setObjectName(u"noShift"_s);
        column->addWidget(none);
    }

    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(u"xSpinner"_s);
    // An empty range makes the bar run as a busy indicator, since the progress of the request
    // isn't known.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setMaximumHeight(6);
    m_spinner->hide();
    column->addWidget(m_spinner);
    m_error = ui::plainLabel(QString(), this);
    m_error->setObjectName(u"xError"_s);
    m_error->setWordWrap(true);
    ui::setTone(m_error, u"error"_s);
    m_error->hide();
    column->addWidget(m_error);

    m_content = new QWidget(this);
    // Everything that depends on a report hangs from this widget, so one hide() or show() switches
    // it as a block.
    m_content->hide();
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);
    column->addWidget(m_content);

    m_offline = new NoticePanel(u"offlineWarning"_s, u"warning"_s, X_REPORT_OFFLINE, m_content);
    content->addWidget(m_offline);
    m_parked = new NoticePanel(u"parkedWarning"_s, u"warning"_s, {}, m_content);
    content->addWidget(m_parked);

    auto* large = new QHBoxLayout;
    large->setSpacing(32);
    // Both large amounts are built by the same steps; the object name then decides which member
    // keeps the label for showReport() to fill.
    for (const auto& [caption, name] :
        { std::pair { u"Esperado USD"_s, u"expectedUsd"_s }, std::pair { u"Esperado Bs"_s, u"expectedBs"_s } }) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(secondaryLabel(caption, m_content));
        auto* value = ui::plainLabel(QString(), m_content);
        value->setObjectName(name);
        ui::useMonoFont(value, theme, 28, QFont::DemiBold);
        box->addWidget(value);
        large->addLayout(box);
        (name == u"expectedUsd"_s ? m_expectedUsd : m_expectedBs) = value;
    }
    large->addStretch(1);
    content->addLayout(large);

    m_figures = new QGridLayout;
    m_figures->setHorizontalSpacing(24);
    m_figures->setVerticalSpacing(8);
    content->addLayout(m_figures);

    m_methodsCaption = ui::plainLabel(u"Por método de pago"_s, m_content);
    m_methodsCaption->setObjectName(u"methodsCaption"_s);
    m_methodsCaption->setFont(theme.font(ui::TextStyle::Subtitle2));
    content->addWidget(m_methodsCaption);
    m_methodsModel = new QStandardItemModel(0, 4, this);
    m_methodsModel->setHorizontalHeaderLabels({ u"Método"_s, u"# Movs"_s, u"USD"_s, u"Bs"_s });
    m_methods = new QTableView(m_content);
    m_methods->setObjectName(u"methodsTable"_s);
    m_methods->setModel(m_methodsModel);
    m_methods->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_methods->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_methods->verticalHeader()->hide();
    m_methods->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int section = 1; section < 4; ++section)
        m_methods->horizontalHeader()->setSectionResizeMode(section, QHeaderView::ResizeToContents);
    content->addWidget(m_methods);

    m_fiscal = new QWidget(m_content);
    auto* fiscal = new QVBoxLayout(m_fiscal);
    fiscal->setContentsMargins(0, 0, 0, 0);
    fiscal->setSpacing(8);
    auto* fiscalCaption = ui::plainLabel(u"Reporte X fiscal (máquina)"_s, m_fiscal);
    fiscalCaption->setObjectName(u"fiscalCaption"_s);
    fiscalCaption->setFont(theme.font(ui::TextStyle::Subtitle2));
    fiscal->addWidget(fiscalCaption);
    m_print = new QPushButton(u"Imprimir Reporte X fiscal"_s, m_fiscal);
    m_print->setObjectName(u"printFiscalX"_s);
    m_print->setProperty("variant", u"outlined"_s);
    m_print->setProperty("color", u"primary"_s);
    m_print->setAutoDefault(false);
    fiscal->addWidget(m_print, 0, Qt::AlignLeft);
    m_fiscalError = ui::plainLabel(QString(), m_fiscal);
    m_fiscalError->setObjectName(u"fiscalError"_s);
    m_fiscalError->setWordWrap(true);
    ui::setTone(m_fiscalError, u"error"_s);
    m_fiscalError->hide();
    fiscal->addWidget(m_fiscalError);
    m_fiscalResult = new QVBoxLayout;
    fiscal->addLayout(m_fiscalResult);
    content->addWidget(m_fiscal);

    m_generated = secondaryLabel(QString(), m_content);
    m_generated->setObjectName(u"generatedAt"_s);
    content->addWidget(m_generated);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(u"Cerrar"_s, this);
    m_close->setObjectName(u"closeButton"_s);
    m_close->setProperty("variant", u"contained"_s);
    m_close->setProperty("color", u"primary"_s);
    // With autoDefault off, Enter doesn't trigger a button the user hasn't focused;
    // keyPressEvent() handles the focused one.
    m_close->setAutoDefault(false);
    buttons->addWidget(m_close);
    column->addLayout(buttons);
    ui::fitToScreen(this);

    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_print, &QPushButton::clicked, this, &XReportDialog::printFiscalX);

    // The printer's section shows when its settings say so, read once per opening (unreadable: not shown).
    try {
        // A context without a settings function counts as no printer, the same as settings that
        // come back empty or not enabled.
        const auto target = m_context.fiscalX.settings ? m_context.fiscalX.settings() : std::nullopt;
        m_fiscalEnabled = target && target->enabled;
    } catch (const std::exception&) {
        m_fiscalEnabled = false;
    }
    m_fiscal->setVisible(m_fiscalEnabled);
    // Must follow the building of all widgets and the printer check: a QCoro task starts running
    // at once, so a load that finishes without waiting would call showReport() from inside this
    // constructor.
    reload();
    // With the focus here, Enter closes the dialog straight away.
    m_close->setFocus();
}

QLabel* XReportDialog::figureLabel(const QString& name, QWidget* parent, bool large)
{
    auto* label = ui::plainLabel(QString(), parent);
    label->setObjectName(name);
    ui::useMonoFont(label, m_theme, large ? 28 : 15, large ? QFont::DemiBold : QFont::Medium);
    return label;
}

void XReportDialog::reload()
{
    if (m_context.sessionId.trimmed().isEmpty())
        return;
    // Taking a new number before the request starts is what makes any load still under way stale.
    const int run = ++m_run;
    m_loading = true;
    m_spinner->show();
    m_error->hide();
    m_content->hide();
    // The returned task is dropped on purpose: that doesn't cancel the coroutine, which runs on
    // and reports back through the QPointer.
    Flows::load(QPointer<XReportDialog>(this), &m_context.cash, m_context.sessionId, run);
}

// Called once for each load that hasn't been overtaken. reportShown() is emitted after a failure
// as well, so a listener learns that loading ended, not that it succeeded.
void XReportDialog::showReport(const std::optional<XReport>& report, const QString& error)
{
    m_loading = false;
    m_spinner->hide();
    // Stored before the check, so a failed reload also clears the report kept from an earlier one.
    m_report = report;
    if (!report) {
        ui::setPlainText(m_error, error);
        m_error->show();
        m_content->hide();
        emit reportShown();
        return;
    }

    std::optional<ParkedMoneyFigures> parked;
    // Parked money is an extra: if it can't be read, the reason is logged and the report is shown
    // without those figures.
    try {
        if (m_context.parkedMoney)
            parked = m_context.parkedMoney();
    } catch (const std::exception& failure) {
        qCInfo(lcXDialog) << "parked money not read:" << failure.what();
    }
    QHash<QString, QString> labels;
    // The same holds for the method names: on failure the view is built with an empty table of
    // labels instead of losing the report.
    try {
        if (m_context.methodLabels)
            labels = m_context.methodLabels();
    } catch (const std::exception& failure) {
        qCInfo(lcXDialog) << "payment methods not read:" << failure.what();
    }
    const XReportView view = xReportView(*report, parked, labels, m_context.zone);

    m_offline->setVisible(!view.offlineWarning.isEmpty());
    m_parked->set(u"warning"_s, {}, view.parkedWarning);
    m_parked->setVisible(!view.parkedWarning.isEmpty());
    ui::setPlainText(m_expectedUsd, view.expectedUsd);
    ui::setPlainText(m_expectedBs, view.expectedBs);

    // takeAt() hands over the layout item but not the widget in it, so both are deleted. Deleting
    // the cell takes its two labels along; without this a reload would lay new figures over the
    // old ones.
    while (QLayoutItem* item = m_figures->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < view.figures.size(); ++i) {
        const auto& figure = view.figures.at(i);
        auto* cell = new QWidget(m_content);
        auto* box = new QVBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(secondaryLabel(figure.label, cell));
        auto* value = figureLabel(u"figure-"_s + figure.label, cell, false);
        ui::setPlainText(value, figure.value);
        box->addWidget(value);
        m_figures->addWidget(cell, i / kFiguresPerRow, i % kFiguresPerRow);
    }

    // Removing the rows keeps the column headers, which clear() would drop.
    m_methodsModel->removeRows(0, m_methodsModel->rowCount());
    for (const auto& row : view.methods) {
        QList<QStandardItem*> items { new QStandardItem(row.label), new QStandardItem(row.count),
            new QStandardItem(row.usd), new QStandardItem(row.bs) };
        // Starts at 1 so that the count and the amounts are right-aligned while the method's name
        // stays on the left.
        for (int column = 1; column < items.size(); ++column)
            items[column]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The model takes ownership of the items, so they aren't deleted here.
        m_methodsModel->appendRow(items);
    }
    const bool withMethods = !view.methods.isEmpty();
    m_methodsCaption->setVisible(withMethods);
    m_methods->setVisible(withMethods);
    if (withMethods) {
        m_methods->resizeRowsToContents();
        // At most eight rows are shown, the rest scroll: ten methods give the height of eight. Row
        // 0 can be measured because this branch runs only with at least one method.
        const int rows = std::min<int>(int(view.methods.size()), 8);
        m_methods->setFixedHeight(
            m_methods->horizontalHeader()->sizeHint().height() + rows * m_methods->rowHeight(0) + 4);
    }
    ui::setPlainText(m_generated, view.generated);
    // Shown last, once every part holds the new values, so figures of the previous load don't
    // appear next to new ones.
    m_content->show();
    emit reportShown();
}

// Prints one report at a time: m_printing and the disabled button hold until showFiscalX()
// releases them, so a second click can't send another job meanwhile.
void XReportDialog::printFiscalX()
{
    if (m_printing)
        return;
    m_printing = true;
    m_print->setEnabled(false);
    m_fiscalError->hide();
    // Removes the summary of the previous print, so an old result can't be taken for the new one.
    // Deleting a widget also takes it out of m_fiscalResult.
    delete m_fiscalReport;
    Flows::print(QPointer<XReportDialog>(this), m_context.fiscalX);
}

// Releases the button first, in either outcome, so the user can print again after an error. A
// result without a report shows its error text under the button, and fiscalXDone() follows both
// cases.
void XReportDialog::showFiscalX(const FiscalXPrint& printed)
{
    m_printing = false;
    m_print->setEnabled(true);
    if (printed.report) {
        auto* summary = new fiscal::FiscalReportSummary(fiscal::toFiscalReportFigures(*printed.report), {}, m_fiscal);
        m_fiscalResult->addWidget(summary);
        m_fiscalReport = summary;
        m_context.notices.success(X_FISCAL_IMPRESO);
    } else {
        ui::setPlainText(m_fiscalError, printed.error);
        m_fiscalError->show();
    }
    emit fiscalXDone();
}

// The focused button gets the first chance at the key; what it doesn't use goes to QDialog, which
// keeps Escape closing the dialog.
void XReportDialog::keyPressEvent(QKeyEvent* event)
{
    if (ui::pressFocusedButton(this, event))
        return;
    QDialog::keyPressEvent(event);
}

} // namespace talmir::cash
