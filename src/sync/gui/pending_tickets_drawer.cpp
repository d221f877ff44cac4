#include "sync/gui/pending_tickets_drawer.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

QString toneName(CardTone tone)
{
    switch (tone) {
    case CardTone::Info:
        return ui::colorRoleName(ui::ColorRole::Info);
    case CardTone::Success:
        return ui::colorRoleName(ui::ColorRole::Success);
    case CardTone::Warning:
        return ui::colorRoleName(ui::ColorRole::Warning);
    case CardTone::Error:
        return ui::colorRoleName(ui::ColorRole::Error);
    case CardTone::Default:
        break;
    }
    return u"default"_s;
}

QLabel* chip(const QString& text, CardTone tone, const QString& name, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("chip", u"soft"_s);
    label->setProperty("color", toneName(tone));
    label->setProperty("tone", toneName(tone));
    label->setContentsMargins(8, 2, 8, 2);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QFont monoFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({ u"IBM Plex Mono"_s, font.family() });
    return font;
}

} // namespace

QLabel* makeSyncStatusChip(const QString& status, qint64 attempts, QWidget* parent)
{
    const auto state = syncStatusChip(status, attempts);
    return chip(state.label, state.tone, u"statusChip"_s, parent);
}

PendingTicketsDrawer::PendingTicketsDrawer(PendingQueueViewer& viewer, QWidget* window)
    : QFrame(window)
    , m_viewer(viewer)
    , m_window(window)
{
    setObjectName(u"pendingTicketsDrawer"_s);
    setProperty("paper", u"outlined"_s);
    setAutoFillBackground(true);
    setFixedWidth(drawerWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:sync"_s, 22, -1, this));
    auto* title = ui::plainLabel(u"Pendientes de sincronización"_s, this);
    title->setObjectName(u"drawerTitle"_s);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(u"closeButton"_s);
    close->setIcon(ui::appIcon(u"pos:close"_s));
    close->setToolTip(u"Cerrar"_s);
    connect(close, &QToolButton::clicked, this, [this] { setOpen(false); });
    header->addWidget(close);
    layout->addLayout(header);

    auto* explanation = ui::plainLabel(PENDIENTES_EXPLICACION, this);
    explanation->setWordWrap(true);
    explanation->setObjectName(u"drawerExplanation"_s);
    layout->addWidget(explanation);

    m_retry = new QPushButton(this);
    m_retry->setObjectName(u"retryAllButton"_s);
    m_retry->setProperty("variant", u"contained"_s);
    m_retry->setProperty("color", u"primary"_s);
    m_retry->setIcon(ui::appIcon(u"pos:refresh"_s));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_viewer.reintentarTodos(); });
    layout->addWidget(m_retry);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listHost = new QWidget(scroll);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    scroll->setWidget(m_listHost);
    layout->addWidget(scroll, 1);

    window->installEventFilter(this);
    connect(&m_viewer, &PendingQueueViewer::changed, this, &PendingTicketsDrawer::rebuild);
    hide();
    rebuild();
}

void PendingTicketsDrawer::setOpen(bool open)
{
    if (open == m_viewer.isOpen())
        return;
    m_viewer.setOpen(open);
    if (open) {
        place();
        show();
        raise();
    } else {
        hide();
        emit closed();
    }
}

bool PendingTicketsDrawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void PendingTicketsDrawer::place()
{
    setGeometry(m_window->width() - drawerWidth, 0, drawerWidth, m_window->height());
}

void PendingTicketsDrawer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !m_confirming.isEmpty()) {
        cancelWithoutCustomer();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PendingTicketsDrawer::askWithoutCustomer(const QString& id)
{
    m_confirming = id;
    rebuild();
}

void PendingTicketsDrawer::cancelWithoutCustomer()
{
    const QString id = m_confirming;
    m_confirming.clear();
    rebuild();
    for (auto* button : m_listHost->findChildren<QPushButton*>(u"sendWithoutCustomerButton"_s)) {
        if (button->property("recordId").toString() == id)
            button->setFocus();
    }
}

void PendingTicketsDrawer::rebuild()
{
    m_retry->setText(m_viewer.retryText());
    m_retry->setEnabled(m_viewer.retryEnabled());

    // The list is made anew every few seconds: the button that had the focus gets it back.
    QString focusedName;
    QString focusedRecord;
    if (auto* focused = QApplication::focusWidget(); focused && m_listHost->isAncestorOf(focused)) {
        focusedName = focused->objectName();
        focusedRecord = focused->property("recordId").toString();
    }

    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (m_viewer.isOpen() && m_viewer.loading()) {
        auto* spinner = new QProgressBar(m_listHost);
        spinner->setObjectName(u"loadingState"_s);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        m_list->addWidget(spinner);
        m_list->addStretch(1);
        return;
    }
    const auto cards = m_viewer.cards();
    if (cards.isEmpty()) {
        auto* empty = new QWidget(m_listHost);
        empty->setObjectName(u"emptyState"_s);
        auto* box = new QVBoxLayout(empty);
        box->setAlignment(Qt::AlignHCenter);
        auto* check = new ui::AppIcon(u"pos:check-circle"_s, 40, -1, empty);
        box->addWidget(check, 0, Qt::AlignHCenter);
        auto* headline = ui::plainLabel(u"Sin pendientes"_s, empty);
        headline->setAlignment(Qt::AlignHCenter);
        QFont bold = headline->font();
        bold.setBold(true);
        headline->setFont(bold);
        box->addWidget(headline);
        auto* text = ui::plainLabel(u"Todo está sincronizado con el servidor."_s, empty);
        text->setAlignment(Qt::AlignHCenter);
        box->addWidget(text);
        m_list->addWidget(empty);
        m_list->addStretch(1);
        return;
    }
    if (std::none_of(cards.begin(), cards.end(), [this](const PendingCard& card) { return card.id == m_confirming; }))
        m_confirming.clear();
    for (const auto& card : cards)
        m_list->addWidget(makeCard(card));
    m_list->addStretch(1);

    if (!m_confirming.isEmpty() && focusedName != u"cancelWithoutCustomerButton"_s) {
        focusedName = u"confirmWithoutCustomerButton"_s;
        focusedRecord = m_confirming;
    }
    if (focusedName.isEmpty())
        return;
    for (auto* button : m_listHost->findChildren<QPushButton*>(focusedName)) {
        if (button->property("recordId").toString() == focusedRecord)
            button->setFocus();
    }
}

void PendingTicketsDrawer::addWayOut(const PendingCard& card, QWidget* frame, QVBoxLayout* layout)
{
    const auto button = [&](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, frame);
        b->setObjectName(name);
        b->setProperty("recordId", card.id);
        b->setProperty("variant", u"outlined"_s);
        b->setProperty("color", u"warning"_s);
        b->setAutoDefault(true); // Enter presses it, as everywhere on the till
        return b;
    };
    if (m_confirming != card.id) {
        auto* send = button(u"Enviar sin el cliente"_s, u"sendWithoutCustomerButton"_s);
        send->setToolTip(u"La venta sube al servidor como venta sin cliente. El cliente nuevo sigue en su propia "
                         u"cola, con el motivo del rechazo."_s);
        const QString id = card.id;
        connect(send, &QPushButton::clicked, this, [this, id] { askWithoutCustomer(id); });
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(send);
        layout->addLayout(row);
        return;
    }
    auto* question = ui::plainLabel(
        u"¿Enviar esta venta sin cliente? Subirá como venta sin cliente; el cliente nuevo sigue en su cola."_s, frame);
    question->setObjectName(u"confirmWithoutCustomerText"_s);
    question->setWordWrap(true);
    layout->addWidget(question);
    auto* confirm = button(u"Enviar sin cliente"_s, u"confirmWithoutCustomerButton"_s);
    confirm->setProperty("variant", u"contained"_s);
    auto* cancel = button(u"Cancelar"_s, u"cancelWithoutCustomerButton"_s);
    const QString id = card.id;
    connect(confirm, &QPushButton::clicked, this, [this, id] {
        m_confirming.clear();
        m_viewer.enviarSinCliente(id);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelWithoutCustomer(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    setTabOrder(confirm, cancel);
}

QWidget* PendingTicketsDrawer::makeCard(const PendingCard& card)
{
    auto* frame = new QFrame(m_listHost);
    frame->setObjectName(u"pendingCard"_s);
    frame->setProperty("card", true);
    frame->setProperty("recordId", card.id);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->addWidget(chip(card.title, card.titleTone, u"titleChip"_s, frame));
    top->addStretch(1);
    top->addWidget(makeSyncStatusChip(card.status, card.attempts, frame));
    layout->addLayout(top);

    auto* line = new QHBoxLayout;
    auto* detail = ui::plainLabel(card.detail, frame);
    detail->setObjectName(u"cardDetail"_s);
    detail->setWordWrap(true);
    line->addWidget(detail, 1);
    if (!card.amount.isEmpty()) {
        auto* amount = ui::plainLabel(card.amount, frame);
        amount->setObjectName(u"cardAmount"_s);
        QFont bold = amount->font();
        bold.setBold(true);
        amount->setFont(bold);
        line->addWidget(amount);
    }
    layout->addLayout(line);

    auto* time = ui::plainLabel(card.createdAtText(), frame);
    time->setObjectName(u"cardTime"_s);
    time->setFont(monoFont());
    layout->addWidget(time);

    if (!card.waitText.isEmpty()) {
        auto* box = new QFrame(frame);
        box->setObjectName(u"notice"_s);
        box->setProperty("kind", toneName(CardTone::Warning));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 6, 10, 6);
        auto* waiting = ui::plainLabel(card.waitText, box);
        waiting->setObjectName(u"cardWaiting"_s);
        waiting->setWordWrap(true);
        waiting->setProperty("box", u"warning"_s);
        boxLayout->addWidget(waiting);
        layout->addWidget(box);
        if (card.canGoWithoutCustomer)
            addWayOut(card, frame, layout);
    }

    if (!card.errorText.isEmpty()) {
        auto* error = ui::plainLabel(card.errorText, frame);
        error->setObjectName(u"cardError"_s);
        error->setWordWrap(true);
        if (card.errorInBox) {
            // The theme's warning box (the notices' look).
            auto* box = new QFrame(frame);
            box->setObjectName(u"notice"_s);
            box->setProperty("kind", toneName(CardTone::Warning));
            auto* boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(10, 6, 10, 6);
            error->setParent(box);
            error->setProperty("box", u"warning"_s);
            boxLayout->addWidget(error);
            layout->addWidget(box);
        } else {
            static const QColor errorColour = ui::createAppTheme(DisplaySettings {}).colors.error.dark;
            error->setProperty("tone", toneName(CardTone::Error));
            QPalette palette = error->palette();
            palette.setColor(QPalette::WindowText, errorColour);
            error->setPalette(palette);
            layout->addWidget(error);
        }
    }
    return frame;
}

} // namespace talmir::sync
