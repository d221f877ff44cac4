/*
 * Shows a bootstrap run in a modal dialog that has two panels, one for progress and one for a
 * failure, and only one of them visible at a time. The model holds the whole state: the buttons
 * call it, its changed signal repaints the dialog through refresh, and its closeRequested signal
 * ends the dialog through finish. start hands the model its inputs while it is closed and opens it
 * last. Escape and close events are swallowed, so finish is the way out that the dialog itself
 * offers.
 */
#include "sync/gui/bootstrap_dialog.h"

#include "ui/app_icon.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::sync {

// CustomizeWindowHint with only the title hint gives a title bar without a close button.
BootstrapDialog::BootstrapDialog(BootstrapDialogContext context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_model(std::move(context))
{
    setObjectName(u"bootstrapDialog"_s);
    setWindowTitle(DESCARGA_TITULO);
    setModal(true);
    setFixedWidth(dialogWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    m_icon = new ui::AppIcon(u"pos:sync"_s, 22, -1, this);
    header->addWidget(m_icon);
    m_title = ui::plainLabel(DESCARGA_TITULO, this);
    m_title->setObjectName(u"dialogTitle"_s);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    layout->addLayout(header);

    // Both panels sit in the same layout, and a hidden widget takes no room there, so refresh
    // swaps them just by visibility.
    m_running = new QWidget(this);
    auto* running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    auto* text = ui::plainLabel(DESCARGA_TEXTO, m_running);
    text->setWordWrap(true);
    running->addWidget(text);
    m_progress = new QProgressBar(m_running);
    m_progress->setObjectName(u"progress"_s);
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    running->addWidget(m_progress);
    m_caption = ui::plainLabel(QString(), m_running);
    m_caption->setObjectName(u"caption"_s);
    running->addWidget(m_caption);
    m_success = ui::plainLabel(DESCARGA_COMPLETA, m_running);
    m_success->setObjectName(u"successLine"_s);
    m_success->setProperty("chip", u"soft"_s);
    m_success->setProperty("color", u"success"_s);
    running->addWidget(m_success);
    layout->addWidget(m_running);

    m_failed = new QWidget(this);
    auto* failed = new QVBoxLayout(m_failed);
    failed->setContentsMargins(0, 0, 0, 0);
    m_whatToDoBox = ui::noticeBox(u"warning"_s, QString(), QString(), m_failed);
    m_whatToDo = ui::noticeText(m_whatToDoBox);
    m_whatToDo->setObjectName(u"problemWhatToDo"_s);
    failed->addWidget(m_whatToDoBox);
    m_lastSync = new QLabel(m_failed);
    m_lastSync->setObjectName(u"lastSyncLine"_s);
    // Rich text for the bold date; whatever is put into this label has to be escaped first.
    m_lastSync->setTextFormat(Qt::RichText);
    m_lastSync->setWordWrap(true);
    failed->addWidget(m_lastSync);
    m_noData = ui::plainLabel(QString(), m_failed);
    m_noData->setObjectName(u"noDataText"_s);
    m_noData->setWordWrap(true);
    ui::setTone(m_noData, u"error-strong"_s);
    failed->addWidget(m_noData);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The three buttons are children of the failure panel and so disappear with it while a run is
    // going well.
    m_signOut = new QPushButton(u"Salir"_s, m_failed);
    m_signOut->setObjectName(u"signOutButton"_s);
    m_signOut->setIcon(ui::appIcon(u"pos:logout"_s));
    buttons->addWidget(m_signOut);
    m_skip = new QPushButton(u"Seguir sin conexión"_s, m_failed);
    m_skip->setObjectName(u"skipButton"_s);
    buttons->addWidget(m_skip);
    m_retry = new QPushButton(u"Reintentar"_s, m_failed);
    m_retry->setObjectName(u"retryButton"_s);
    m_retry->setProperty("variant", u"contained"_s);
    m_retry->setProperty("color", u"primary"_s);
    m_retry->setIcon(ui::appIcon(u"pos:refresh"_s));
    buttons->addWidget(m_retry);
    failed->addLayout(buttons);
    layout->addWidget(m_failed);

    connect(m_retry, &QPushButton::clicked, this, [this] { m_model.retry(); });
    connect(m_skip, &QPushButton::clicked, this, [this] { m_model.skip(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_model.signOut(); });
    connect(&m_model, &BootstrapDialogModel::changed, this, &BootstrapDialog::refresh);
    connect(&m_model, &BootstrapDialogModel::closeRequested, this, &BootstrapDialog::finish);
    // Sets the first visibility of both panels, and needs every widget above to exist.
    refresh();
}

void BootstrapDialog::start(const QString& branchId, const QString& terminalId, bool force, bool allowSkipOnFailure)
{
    // Closing the model first makes the setOpen(true) below a real change even when start is
    // called with a run already on screen, and keeps the setters from acting on an open model.
    m_model.setOpen(false);
    m_model.setAllowSkipOnFailure(allowSkipOnFailure);
    m_model.setBranchId(branchId);
    m_model.setTerminalId(terminalId);
    m_model.setForce(force);
    // The dialog is shown before the model opens, so a close request raised during setOpen(true)
    // would find it already up and finish could end it.
    open();
    m_model.setOpen(true);
}

void BootstrapDialog::reject()
{
    // Escape and the window's own close do nothing: the dialog ends with its buttons or its run.
}

void BootstrapDialog::closeEvent(QCloseEvent* event)
{
    // An ignored close event leaves the window open; finish hides the dialog through done()
    // instead.
    event->ignore();
}

void BootstrapDialog::finish()
{
    // The model is closed before the dialog is hidden, and closed() comes last, so its listeners
    // find both already ended.
    m_model.setOpen(false);
    done(QDialog::Accepted);
    emit closed();
}

void BootstrapDialog::refresh()
{
    const auto& problem = m_model.problem();
    m_running->setVisible(!problem);
    m_failed->setVisible(problem.has_value());
    // The failure widgets keep their old texts on this path; they are hidden, and the next problem
    // overwrites them.
    if (!problem) {
        m_icon->setKey(u"pos:sync"_s);
        ui::setPlainText(m_title, DESCARGA_TITULO);
        m_progress->setValue(m_model.progressValue());
        ui::setPlainText(m_caption, m_model.caption());
        m_success->setVisible(m_model.done());
        return;
    }
    m_icon->setKey(u"pos:warning"_s);
    ui::setPlainText(m_title, problem->titulo);
    ui::setNotice(m_whatToDoBox, u"warning"_s, QString(), problem->queHacer);
    // A previous sync means there is saved data to work with, so the two lines exclude each other:
    // either its date or the warning that there is none.
    const bool hasData = m_model.lastSync().has_value();
    m_lastSync->setVisible(hasData);
    m_noData->setVisible(!hasData);
    if (hasData) {
        // Escaped because the label reads HTML: a stray < in the date text would be taken as a
        // tag.
        m_lastSync->setText(u"Última sincronización: <b>%1</b>. Puede seguir sin conexión con los datos guardados en "
                            u"esta caja."_s.arg(m_model.lastSyncText().toHtmlEscaped()));
    } else {
        QString text = DESCARGA_SIN_DATOS;
        if (m_model.retriesByItself()) {
            // The cast drops fractions of a second: a wait of 1,500 ms would read as 1.
            text += u" Se vuelve a intentar sola cada %1 segundos."_s.arg(
                std::chrono::duration_cast<std::chrono::seconds>(kDownloadAutoRetry).count());
        }
        ui::setPlainText(m_noData, text);
    }
    m_skip->setVisible(m_model.offersSkip());
    m_signOut->setVisible(m_model.offersSignOut());
}

} // namespace talmir::sync
