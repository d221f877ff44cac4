/*
 * Shows the batch close of the card terminals: a card for each integrated terminal, another for
 * each wireless one, and the notices around them. BatchCloseModel holds the state and does the
 * work; button clicks call it, and its changed signal brings the dialog back to refresh, which
 * redraws from the model. Integrated cards refer to their terminal by its index in the model's
 * list, so they are rebuilt when the list of providers changes and refreshed in place otherwise.
 * While an operation runs, the footer buttons and the acquirer choice are off and the dialog
 * refuses to close.
 */
#include "payments/gui/batch_close_dialog.h"

#include "core/formatters.h"
#include "payments/gui/provider_badge.h"
#include "payments/gui/transcribed_close_card_widget.h"
#include "ui/enter_key.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace talmir::payments {

namespace {

// Inside a QDialog push buttons are autoDefault, and Enter could then click one that does not have
// the focus. It is turned off here, and keyPressEvent deals with Enter instead. The color counts
// only together with a variant.
QPushButton* button(const QString& text, const QString& name, QWidget* parent, const QString& variant = {},
    const QString& color = QStringLiteral("primary"))
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (!variant.isEmpty()) {
        b->setProperty("variant", variant);
        b->setProperty("color", color);
    }
    return b;
}

QLabel* secondaryLabel(QWidget* parent)
{
    auto* label = ui::plainLabel(QString(), parent);
    label->setWordWrap(true);
    ui::setTone(label, QStringLiteral("secondary"));
    return label;
}

QString splitText(double debit, double credit)
{
    return QStringLiteral("débito %1 · crédito %2").arg(formatBs(debit), formatBs(credit));
}

} // namespace

// One integrated terminal: its open batches, the device's totals against the journal's, and the close.
class IntegratedCardWidget : public QFrame
{
public:
    // The card keeps the terminal's index and looks it up again when needed, so it holds good as
    // long as the model's list keeps that terminal in that place. The widgets are all created
    // here, and the closing refresh decides which of them show.
    IntegratedCardWidget(BatchCloseModel& model, int index, const CardTerminalRegistry& providers,
        const ui::Theme& theme, QWidget* parent)
        : QFrame(parent)
        , m_model(model)
        , m_index(index)
        , m_theme(theme)
    {
        setObjectName(QStringLiteral("integratedCard"));
        setProperty("card", true);
        const IntegratedTerminal& terminal = model.terminals().at(index);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(8);

        auto* header = new QHBoxLayout;
        auto* title = ui::plainLabel(terminal.label, this);
        title->setObjectName(QStringLiteral("cardTitle"));
        title->setFont(theme.font(ui::TextStyle::Subtitle1));
        header->addWidget(title);
        header->addWidget(new ProviderBadge(providers, terminal.provider, ProviderBadge::Size::Small, this));
        header->addStretch(1);
        m_spinner = new QProgressBar(this);
        // A range of 0 to 0 makes the bar an endless busy indicator, as the length of a terminal
        // operation is not known beforehand.
        m_spinner->setRange(0, 0);
        m_spinner->setMaximumWidth(120);
        m_spinner->setMaximumHeight(6);
        m_spinner->setTextVisible(false);
        header->addWidget(m_spinner);
        column->addLayout(header);

        m_chips = new QHBoxLayout;
        m_chips->setSpacing(6);
        column->addLayout(m_chips);

        auto* figures = new QHBoxLayout;
        figures->setSpacing(32);
        m_system = figureColumn(QStringLiteral("systemColumn"));
        m_device = figureColumn(QStringLiteral("deviceColumn"));
        figures->addWidget(m_system);
        figures->addWidget(m_device);
        figures->addStretch(1);
        column->addLayout(figures);

        m_readFirst = secondaryLabel(this);
        m_readFirst->setObjectName(QStringLiteral("readFirstText"));
        m_readFirst->setText(
            QStringLiteral("Primero se leen los totales: cerrar sin haberlos leído deja el cuadre sin evidencia."));
        column->addWidget(m_readFirst);

        // The notice boxes start empty; refresh fills them and hides those with nothing to say.
        // The object name goes on the inner text label, so the text can be found directly.
        m_closedElsewhere = ui::noticeBox(QStringLiteral("info"), {}, {}, this);
        ui::noticeText(m_closedElsewhere)->setObjectName(QStringLiteral("closedElsewhereText"));
        column->addWidget(m_closedElsewhere);
        m_comparison = ui::noticeBox(QStringLiteral("success"), {}, {}, this);
        ui::noticeText(m_comparison)->setObjectName(QStringLiteral("comparisonText"));
        column->addWidget(m_comparison);
        m_noTotals = ui::noticeBox(QStringLiteral("warning"), {}, {}, this);
        ui::noticeText(m_noTotals)->setObjectName(QStringLiteral("noTotalsText"));
        column->addWidget(m_noTotals);
        m_verifier = secondaryLabel(this);
        m_verifier->setObjectName(QStringLiteral("verifierText"));
        column->addWidget(m_verifier);
        m_voucherToggle = button(QString(), QStringLiteral("voucherToggle"), this, QStringLiteral("text"));
        column->addWidget(m_voucherToggle, 0, Qt::AlignLeft);
        m_voucher = new QPlainTextEdit(this);
        m_voucher->setObjectName(QStringLiteral("voucherText"));
        m_voucher->setReadOnly(true);
        m_voucher->setFixedHeight(200);
        m_voucher->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_voucher->setFont(theme.monoFont(12));
        column->addWidget(m_voucher);

        // The question opens inside the card, under the figures it is about. The last argument
        // marks its text as rich text, so what goes into it must be escaped.
        m_confirm = ui::noticeBox(QStringLiteral("warning"), QStringLiteral("¿Cerrar el lote?"), {}, this, true);
        m_confirm->setObjectName(QStringLiteral("confirmPanel"));
        auto* confirmButtons = new QHBoxLayout;
        confirmButtons->addStretch(1);
        m_back = button(QStringLiteral("Volver"), QStringLiteral("backButton"), m_confirm);
        m_confirmClose = button(QStringLiteral("Cerrar lote"), QStringLiteral("confirmCloseButton"), m_confirm,
            QStringLiteral("contained"), QStringLiteral("warning"));
        confirmButtons->addWidget(m_back);
        confirmButtons->addWidget(m_confirmClose);
        // addLayout belongs to the box layouts and not to QLayout, hence the cast. It is unchecked
        // and relies on noticeBox laying itself out with a QVBoxLayout.
        static_cast<QVBoxLayout*>(m_confirm->layout())->addLayout(confirmButtons);
        column->addWidget(m_confirm);

        m_failure
            = ui::noticeBox(QStringLiteral("warning"), QStringLiteral("El cierre normal no salió"), {}, this, true);
        m_failure->setObjectName(QStringLiteral("failurePanel"));
        m_force = button(QStringLiteral("Forzar el cierre del lote"), QStringLiteral("forceButton"), m_failure,
            QStringLiteral("outlined"), QStringLiteral("error"));
        m_failure->layout()->addWidget(m_force);
        m_failure->layout()->setAlignment(m_force, Qt::AlignLeft);
        column->addWidget(m_failure);

        auto* actions = new QHBoxLayout;
        m_read = button(QString(), QStringLiteral("readButton"), this, QStringLiteral("contained"));
        m_reprint = button(QStringLiteral("Reimprimir último comprobante"), QStringLiteral("reprintButton"), this,
            QStringLiteral("outlined"));
        m_closeBatch = button(QStringLiteral("Cerrar lote"), QStringLiteral("closeBatchButton"), this,
            QStringLiteral("outlined"), QStringLiteral("error"));
        actions->addWidget(m_read);
        actions->addWidget(m_reprint);
        actions->addWidget(m_closeBatch);
        actions->addStretch(1);
        column->addLayout(actions);

        // The lambdas use the card although the model is their context object. The buttons are
        // children of the card, so these connections end when the card is destroyed.
        QObject::connect(m_read, &QPushButton::clicked, &m_model, [this] { m_model.read(m_index); });
        QObject::connect(m_reprint, &QPushButton::clicked, &m_model, [this] { m_model.reprint(m_index); });
        QObject::connect(m_closeBatch, &QPushButton::clicked, &m_model, [this] {
            m_model.askClose(m_index);
            // Focus lands on "Volver", so an Enter pressed right after asking backs out instead of
            // closing the batch.
            m_back->setFocus();
        });
        QObject::connect(m_back, &QPushButton::clicked, &m_model, [this] {
            // The question is withdrawn before the focus moves: "Cerrar lote" is disabled while
            // the terminal is confirming, and a disabled button takes no focus.
            m_model.cancelClose(m_index);
            m_closeBatch->setFocus();
        });
        QObject::connect(m_confirmClose, &QPushButton::clicked, &m_model, [this] { m_model.close(m_index); });
        // The forced close goes through the same model call as the normal one; the true is what
        // sets it apart.
        QObject::connect(m_force, &QPushButton::clicked, &m_model, [this] { m_model.close(m_index, true); });
        QObject::connect(m_voucherToggle, &QPushButton::clicked, &m_model, [this] { m_model.toggleVoucher(m_index); });
        refresh();
    }

    // Redraws the whole card from the model. The card keeps no copy of the terminal's state, so
    // calling this again with nothing changed gives the same picture.
    void refresh()
    {
        const IntegratedTerminal& terminal = m_model.terminals().at(m_index);
        const bool busy = terminal.busy;
        const bool read = terminal.read.has_value();
        const QString deviceBatch = m_model.deviceBatch(m_index);
        m_spinner->setVisible(busy);

        // The chips are made anew at each refresh. The layout also holds the trailing stretch,
        // whose widget() is null; deleting null does nothing, and the item itself is deleted in
        // both cases.
        while (QLayoutItem* item = m_chips->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& group : m_model.groups(m_index)) {
            auto* chip = ui::plainLabel(m_model.chipText(group), this);
            chip->setObjectName(QStringLiteral("batchChip"));
            // The batch the device is on is drawn filled. While the device's batch is unknown no
            // chip is marked, even if a group has an empty batch too.
            const bool current = !deviceBatch.isEmpty() && sameBatch(group.batch, deviceBatch);
            chip->setProperty("chip", current ? QStringLiteral("filled") : QStringLiteral("outlined"));
            chip->setProperty("color", current ? QStringLiteral("primary") : QStringLiteral("default"));
            m_chips->addWidget(chip);
            // A child created when its parent is already on screen starts hidden, so the chip is
            // shown explicitly.
            chip->setVisible(true);
        }
        m_chips->addStretch(1);

        const data::OpenBatchGroup system = m_model.systemTotals(m_index);
        setFigures(m_system, m_model.systemHeader(m_index), formatBs(system.totalBs),
            splitText(system.debitBs, system.creditBs));
        // The conditional yields a temporary optional, which the const reference keeps alive to
        // the end of the method. It is empty when nothing was read or when the read brought no
        // totals.
        const auto& totals = read && terminal.read->batchTotals ? terminal.read->batchTotals : std::nullopt;
        // The device column appears with the first read, even one without totals. Its figures are
        // then 0, and the notice below gives the device's own message.
        m_device->setVisible(read);
        if (read) {
            setFigures(m_device, m_model.deviceHeader(m_index), formatBs(totals ? totals->totalBs.value_or(0) : 0),
                splitText(totals ? totals->debitBs.value_or(0) : 0, totals ? totals->creditBs.value_or(0) : 0));
        }
        m_readFirst->setVisible(!read);

        const QString elsewhere = m_model.closedElsewhereText(m_index);
        ui::setNotice(m_closedElsewhere, QStringLiteral("info"), {}, elsewhere);
        m_closedElsewhere->setVisible(!elsewhere.isEmpty());
        const QString comparison = m_model.comparisonText(m_index);
        // The model chooses both the text and the kind of the comparison; an empty text means
        // there is nothing to compare and hides the box.
        ui::setNotice(m_comparison, m_model.comparisonKind(m_index), {}, comparison);
        m_comparison->setVisible(!comparison.isEmpty());
        // A terminal not registered on the chosen network has no batch there to close, so its
        // message is shown as information; other reads without totals get a warning.
        const bool withoutTotals = read && !terminal.read->batchTotals;
        if (withoutTotals)
            ui::setNotice(m_noTotals,
                isNotRegisteredOnNetwork(*terminal.read) ? QStringLiteral("info") : QStringLiteral("warning"), {},
                terminal.read->message);
        // The text is replaced only when totals are missing; at other times the box keeps its old
        // text but is hidden.
        m_noTotals->setVisible(withoutTotals);
        ui::setPlainText(m_verifier, m_model.verifierText(m_index));
        m_verifier->setVisible(!m_verifier->text().isEmpty());
        const bool hasVoucher = read && terminal.read->voucher;
        m_voucherToggle->setVisible(hasVoucher);
        m_voucherToggle->setText(
            terminal.voucherShown ? QStringLiteral("Ocultar comprobante") : QStringLiteral("Ver comprobante"));
        m_voucher->setVisible(hasVoucher && terminal.voucherShown);
        // Setting the text of a QPlainTextEdit resets its cursor and selection, so it is replaced
        // only when the voucher differs. A refresh for some other reason leaves the cashier's
        // place in it alone.
        if (hasVoucher && m_voucher->toPlainText() != *terminal.read->voucher)
            m_voucher->setPlainText(*terminal.read->voucher);

        ui::setNotice(
            m_confirm, QStringLiteral("warning"), QStringLiteral("¿Cerrar el lote?"), confirmationRichText(), true);
        m_confirm->setVisible(terminal.confirming);
        // The confirm button follows canClose alone, while "Cerrar lote" further down is also off
        // during the question, so it cannot be asked twice.
        m_confirmClose->setEnabled(m_model.canClose(m_index));
        // The box shows rich text, so the failure note is escaped: a "<" in it would otherwise be
        // taken for markup.
        if (terminal.failureNote) {
            ui::setNotice(m_failure, QStringLiteral("warning"), QStringLiteral("El cierre normal no salió"),
                ui::escaped(*terminal.failureNote) + QStringLiteral("<br>")
                    + ui::escaped(
                        QStringLiteral("Si el equipo no logra confirmar el lote con el adquirente, se puede "))
                    + ui::bold(QStringLiteral("forzar el cierre"))
                    + ui::escaped(
                        QStringLiteral(": el lote se cierra del lado del equipo y las transacciones que quedaron "
                                       "sin confirmar se resuelven después con el banco. Antes de forzar, "
                                       "conviene reintentar el cierre normal con la conexión restablecida.")),
                true);
        }
        m_failure->setVisible(terminal.failureNote.has_value());
        m_force->setEnabled(!busy);

        m_read->setText(read ? QStringLiteral("Volver a leer") : QStringLiteral("Leer totales del equipo"));
        m_read->setEnabled(!busy);
        m_reprint->setEnabled(!busy);
        m_closeBatch->setEnabled(m_model.canClose(m_index) && !terminal.confirming);

        // An operation may have disabled the button that held the focus. Focus then goes to
        // "Volver" during the question, or else to the read button if it is enabled. While the
        // terminal is busy the read button is off too, and focus is left as it is.
        if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused) && !focused->isEnabled()) {
            if (terminal.confirming)
                m_back->setFocus();
            else if (m_read->isEnabled())
                m_read->setFocus();
        }
    }

private:
    // Both columns use the same three object names inside. setFigures searches within one column,
    // so the names do not clash.
    QWidget* figureColumn(const QString& name)
    {
        auto* box = new QWidget(this);
        box->setObjectName(name);
        box->setMinimumWidth(300);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* head = secondaryLabel(box);
        head->setObjectName(QStringLiteral("figureHeader"));
        // secondaryLabel turns wrapping on; here it is turned off so that the header keeps to one
        // line.
        head->setWordWrap(false);
        column->addWidget(head);
        auto* total = ui::plainLabel(QString(), box);
        total->setObjectName(QStringLiteral("figureTotal"));
        ui::useMonoFont(total, m_theme, 18, QFont::DemiBold);
        column->addWidget(total);
        auto* split = secondaryLabel(box);
        split->setObjectName(QStringLiteral("figureSplit"));
        split->setWordWrap(false);
        column->addWidget(split);
        return box;
    }

    // The labels are looked up by the names figureColumn gives them and used without a null check,
    // so the two methods must change together.
    static void setFigures(QWidget* column, const QString& header, const QString& total, const QString& split)
    {
        ui::setPlainText(column->findChild<QLabel*>(QStringLiteral("figureHeader")), header);
        ui::setPlainText(column->findChild<QLabel*>(QStringLiteral("figureTotal")), total);
        ui::setPlainText(column->findChild<QLabel*>(QStringLiteral("figureSplit")), split);
    }

    // Joins a fixed warning, with its key words in bold, to the model's confirmation text from its
    // second line on. The model's first line is dropped, as the fixed warning takes its place.
    QString confirmationRichText() const
    {
        QString text
            = ui::escaped(QStringLiteral("El equipo pone sus contadores en cero y arranca un lote nuevo. Los cobros "
                                         "del lote que se cierra "))
            + ui::bold(QStringLiteral("ya no se pueden anular"))
            + ui::escaped(QStringLiteral(" desde el sistema: una devolución pasa a gestionarse con el banco."));
        const QString plain = m_model.confirmationText(m_index);
        // For "A\nB" the break is at 1 and mid(2) gives "B". Without a line break the result is
        // the fixed warning alone.
        const qsizetype line = plain.indexOf(QLatin1Char('\n'));
        if (line >= 0)
            text += QStringLiteral("<br>") + ui::escaped(plain.mid(line + 1));
        return text;
    }

    // The model and the theme are held by reference, so both must stay alive for as long as the
    // card is in use.
    BatchCloseModel& m_model;
    int m_index;
    const ui::Theme& m_theme;
    QProgressBar* m_spinner;
    QHBoxLayout* m_chips;
    QWidget* m_system;
    QWidget* m_device;
    QLabel* m_readFirst;
    QFrame* m_closedElsewhere;
    QFrame* m_comparison;
    QFrame* m_noTotals;
    QLabel* m_verifier;
    QPushButton* m_voucherToggle;
    QPlainTextEdit* m_voucher;
    QFrame* m_confirm;
    QPushButton* m_back;
    QPushButton* m_confirmClose;
    QFrame* m_failure;
    QPushButton* m_force;
    QPushButton* m_read;
    QPushButton* m_reprint;
    QPushButton* m_closeBatch;
};

// m_providers reads the context, which the model's initialiser then moves from; the order of
// declaration in the class, not the order of this list, decides which runs first. The body builds
// the page, connects the model and opens it last.
BatchCloseDialog::BatchCloseDialog(BatchCloseContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_providers(context.deps.providers)
    , m_model(new BatchCloseModel(std::move(context), this))
{
    setObjectName(QStringLiteral("batchCloseDialog"));
    setWindowTitle(BATCH_CLOSE_TITLE);
    setModal(true);
    setMinimumWidth(dialogWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The footer stays outside the scroll area, so its buttons remain in view however many cards
    // the page holds.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    m_page = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(12);
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    auto* heading = ui::plainLabel(BATCH_CLOSE_TITLE, page);
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);
    m_loadError = ui::plainLabel(QString(), page);
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setWordWrap(true);
    column->addWidget(m_loadError);
    m_nothing = ui::plainLabel(
        QStringLiteral("No hay puntos de venta configurados en esta sucursal: no hay lote que cerrar."), page);
    m_nothing->setObjectName(QStringLiteral("nothingText"));
    m_nothing->setWordWrap(true);
    column->addWidget(m_nothing);

    m_integrated = new QWidget(page);
    auto* integrated = new QVBoxLayout(m_integrated);
    integrated->setContentsMargins(0, 0, 0, 0);
    integrated->setSpacing(12);
    m_unresolved = ui::noticeBox(QStringLiteral("error"), {}, {}, m_integrated, true);
    m_unresolved->setObjectName(QStringLiteral("unresolvedNotice"));
    integrated->addWidget(m_unresolved);
    auto* acquirerRow = new QHBoxLayout;
    auto* acquirerLabel = ui::plainLabel(QStringLiteral("Red adquirente"), m_integrated);
    m_acquirer = new QComboBox(m_integrated);
    m_acquirer->setObjectName(QStringLiteral("acquirerChoice"));
    // The order of these items matters: the activated handler and refresh both take index 1 for
    // the second network and the rest for the first.
    m_acquirer->addItem(QStringLiteral("Platco"), QStringLiteral("platco"));
    m_acquirer->addItem(QStringLiteral("Consorcio"), QStringLiteral("consorcio"));
    acquirerLabel->setBuddy(m_acquirer);
    acquirerRow->addWidget(acquirerLabel);
    acquirerRow->addWidget(m_acquirer);
    acquirerRow->addStretch(1);
    integrated->addLayout(acquirerRow);
    m_cardsColumn = new QVBoxLayout;
    m_cardsColumn->setSpacing(12);
    integrated->addLayout(m_cardsColumn);
    for (const QString& note :
        { ui::escaped(QStringLiteral("La cantidad de transacciones del equipo cuenta las anulaciones, pero el monto va "
                                     "neto: lo que tiene que cuadrar es el "))
                + ui::bold(QStringLiteral("monto")) + QLatin1Char('.'),
            ui::escaped(QStringLiteral("Si la terminal no está afiliada a la red elegida responde \"Terminal no "
                                       "Registrado\". No es una falla: por esa red no hay nada que cerrar.")) }) {
        auto* label = secondaryLabel(m_integrated);
        // These notes mix escaped text with bold words, so the format is set to rich text
        // explicitly.
        label->setTextFormat(Qt::RichText);
        label->setText(note);
        integrated->addWidget(label);
    }
    column->addWidget(m_integrated);

    m_wireless = new QWidget(page);
    auto* wireless = new QVBoxLayout(m_wireless);
    wireless->setContentsMargins(0, 0, 0, 0);
    wireless->setSpacing(12);
    auto* wirelessHeading = ui::plainLabel(QStringLiteral("Puntos inalámbricos"), m_wireless);
    wirelessHeading->setObjectName(QStringLiteral("wirelessHeading"));
    wirelessHeading->setFont(theme.font(ui::TextStyle::Subtitle1));
    wireless->addWidget(wirelessHeading);
    m_wirelessColumn = new QVBoxLayout;
    m_wirelessColumn->setSpacing(12);
    wireless->addLayout(m_wirelessColumn);
    column->addWidget(m_wireless);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 8, 24, 16);
    footer->addStretch(1);
    m_refresh = button(QStringLiteral("Actualizar"), QStringLiteral("refreshButton"), this);
    m_close = button(QStringLiteral("Cerrar"), QStringLiteral("closeButton"), this, QStringLiteral("contained"));
    footer->addWidget(m_refresh);
    footer->addWidget(m_close);
    outer->addLayout(footer);

    // A single signal covers the whole dialog: whatever changes in the model, refresh redraws the
    // page, the cards and the footer.
    connect(m_model, &BatchCloseModel::changed, this, &BatchCloseDialog::refresh);
    connect(m_refresh, &QPushButton::clicked, m_model, &BatchCloseModel::reload);
    connect(m_close, &QPushButton::clicked, this, &BatchCloseDialog::reject);
    // activated is emitted for the user's choice and not for setCurrentIndex, so refresh can set
    // the box from the model without calling setAcquirer again.
    connect(m_acquirer, &QComboBox::activated, this,
        [this](int index) { m_model->setAcquirer(index == 1 ? Acquirer::Consorcio : Acquirer::Platco); });
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reloadKey, &QShortcut::activated, this, [this] {
        // The shortcut works independently of the button, so it checks the button's state to keep
        // F5 from reloading during an operation.
        if (m_refresh->isEnabled())
            m_model->reload();
    });

    // Opened after the connections, so that a change reported during the call already reaches
    // refresh and creates the cards. If no integrated card exists when it returns, the focus goes
    // to "Cerrar".
    m_model->open();
    if (!m_cards.isEmpty())
        m_cards.first()->findChild<QPushButton*>(QStringLiteral("readButton"))->setFocus();
    else
        m_close->setFocus();
}

BatchCloseDialog::~BatchCloseDialog() = default;

// A scroll area limits its own size hint, so the height is worked out from the page inside it.
// With a page of 900 and a button of 36 the footer counts 60 and the height is 968; in a parent
// window of 800 it is cut to 760, and the page scrolls.
QSize BatchCloseDialog::sizeHint() const
{
    // The 24 is the footer's margins, 8 above and 16 below, and must follow them if they change.
    const int footer = m_close->sizeHint().height() + 24;
    QSize size(dialogWidth, m_page->sizeHint().height() + footer + 8);
    if (const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr)
        size.setHeight(std::min(size.height(), window->height() - 40));
    return size;
}

// Enter is offered to the focused button first, as the buttons built here are not autoDefault.
// Keys not taken there go on to QDialog, which is how Escape reaches reject.
void BatchCloseDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

// Escape, the window's close button and "Cerrar" all end up here, so this one check holds the
// dialog open against each of them.
void BatchCloseDialog::reject()
{
    // An operation under way ends first: its answer is journalled and shown here.
    if (m_model->anyBusy())
        return;
    QDialog::reject();
}

// The providers, in order, identify the set of cards. With the same list the cards are refreshed
// in place, which keeps their widgets and the focus; going from A, B to B, A rebuilds them,
// because a card is tied to its index.
void BatchCloseDialog::rebuildCards()
{
    QStringList providers;
    for (const auto& terminal : m_model->terminals())
        providers << terminal.provider;
    if (providers == m_cardProviders) {
        for (auto* card : m_cards)
            card->refresh();
        return;
    }
    // A click in a card can lead through the model's changed signal back to here, so the card may
    // still be running its own handler. deleteLater puts off its destruction until control is back
    // in the event loop.
    for (auto* card : m_cards)
        card->deleteLater();
    m_cards.clear();
    m_cardProviders = providers;
    for (int i = 0; i < providers.size(); ++i) {
        // The new card needs no refresh from here, as its constructor ends with one.
        auto* card = new IntegratedCardWidget(*m_model, i, m_providers, m_theme, m_integrated);
        m_cardsColumn->addWidget(card);
        m_cards << card;
    }
}

// The wireless cards are rebuilt when the list of method codes changes, in content or order. With
// the same codes this returns at once and leaves the existing widgets untouched.
void BatchCloseDialog::rebuildWireless()
{
    QStringList codes;
    for (const auto& terminal : m_model->wireless())
        codes << terminal.methodCode;
    if (codes == m_wirelessCodes)
        return;
    // The layout is emptied item by item: the item is deleted at once, while its widget waits for
    // the event loop in case one of its handlers is still running.
    while (QLayoutItem* item = m_wirelessColumn->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_wirelessCodes = codes;
    // The model's card is dereferenced unchecked, so wirelessCard must have one for every code in
    // the list just read from the model.
    for (const QString& code : codes)
        m_wirelessColumn->addWidget(new TranscribedCloseCardWidget(*m_model->wirelessCard(code), m_theme, m_wireless));
}

// Runs at each change of the model and sets the page from top to bottom. It may be called at any
// moment after construction, also while an operation is under way.
void BatchCloseDialog::refresh()
{
    ui::setPlainText(m_loadError, m_model->loadError());
    m_loadError->setVisible(!m_model->loadError().isEmpty());
    // With a load error the "nothing to close" text is held back: a list that failed to load does
    // not show that the branch has no terminals.
    m_nothing->setVisible(m_model->nothingToClose() && m_model->loadError().isEmpty());

    const bool integrated = m_model->showsIntegrated() && !m_model->terminals().isEmpty();
    m_integrated->setVisible(integrated);
    // The text is composed only when there is something unresolved; otherwise the box is hidden
    // below and its old text does not matter.
    if (m_model->unresolvedCount() > 0) {
        QString text
            = ui::escaped(QStringLiteral("Resuélvalos antes de cerrar: una vez cerrado el lote ya no se pueden "
                                         "anular, y devolverle la plata al cliente pasa a ser un trámite con el "
                                         "banco."));
        // The advice on parked sales is added when part of the unresolved money waits in one. The
        // amount is formatted as USD, unlike the Bs figures of the cards.
        if (m_model->parkedCardUsd() > 0)
            text += QStringLiteral("<br>") + ui::escaped(QStringLiteral("De esos, "))
                + ui::bold(formatUsd(m_model->parkedCardUsd()))
                + ui::escaped(QStringLiteral(" están esperando en una venta parqueada. Recupérela con "))
                + ui::bold(QStringLiteral("Shift+F8"))
                + ui::escaped(QStringLiteral(" y termínela, o devuelva el cobro desde la venta: no la anule desde el "
                                             "listado de cobros."));
        ui::setNotice(m_unresolved, QStringLiteral("error"), m_model->unresolvedTitle(), text, true);
    }
    m_unresolved->setVisible(m_model->unresolvedCount() > 0);
    m_acquirer->setCurrentIndex(m_model->acquirer() == Acquirer::Consorcio ? 1 : 0);
    // Runs even when the section is hidden, so that cards of terminals no longer in the list are
    // removed as well.
    rebuildCards();

    m_wireless->setVisible(!m_model->wireless().isEmpty());
    rebuildWireless();

    // One busy terminal is enough to lock the footer and the network choice. F5 follows the
    // refresh button's state, and reject asks the model the same question itself.
    const bool busy = m_model->anyBusy();
    m_refresh->setEnabled(!busy);
    m_close->setEnabled(!busy);
    m_acquirer->setEnabled(!busy);
}

} // namespace talmir::payments
