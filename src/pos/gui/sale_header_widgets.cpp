/*
 * Builds three frames for the sale screen: a card with the current customer, a banner for return
 * mode and a bar of shortcut hints. Each constructor creates its child widgets once and turns
 * button clicks into signals; the setters then rewrite texts and visibility from what the caller
 * passes in. Nothing here acts on a click, so the listener decides what happens and calls the
 * setter again with the new state. Two of the setters compare with what was last applied, so that
 * restyling a button or drawing a badge is paid for only on a change.
 */
#include "pos/gui/sale_header_widgets.h"

#include "core/formatters.h"
#include "payments/agent_client.h"
#include "payments/gui/provider_badge.h"
#include "ui/app_icon.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

CustomerCard::CustomerCard(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"customerCard"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    m_caption = ui::plainLabel(u"Cliente Actual:"_s);
    m_caption->setFont(theme.font(ui::TextStyle::Caption));
    column->addWidget(m_caption);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    m_doc = ui::plainLabel(QString());
    m_doc->setObjectName(u"customerDoc"_s);
    ui::useMonoFont(m_doc, theme, 13, QFont::DemiBold);
    line->addWidget(m_doc);
    m_type = ui::plainLabel(QString());
    m_type->setObjectName(u"customerType"_s);
    m_type->setFont(theme.font(ui::TextStyle::Overline));
    line->addWidget(m_type);
    line->addStretch(1);
    column->addLayout(line);
    m_name = ui::plainLabel(QString());
    m_name->setObjectName(u"customerName"_s);
    m_name->setFont(theme.font(ui::TextStyle::Subtitle2));
    column->addWidget(m_name);
    row->addLayout(column, 1);
    m_profile = new QPushButton(u"VER PERFIL"_s);
    m_profile->setObjectName(u"customerProfile"_s);
    // Reached with Tab only: a mouse click does not take the keyboard focus from the widget that
    // has it.
    m_profile->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_profile);
    m_remove = new QToolButton;
    m_remove->setObjectName(u"customerRemove"_s);
    m_remove->setIcon(ui::appIcon(u"pos:close"_s));
    // The button shows an icon without text, so the accessible name is what a screen reader has to
    // announce.
    m_remove->setToolTip(u"quitar cliente"_s);
    m_remove->setAccessibleName(u"quitar cliente"_s);
    m_remove->setAutoRaise(true);
    row->addWidget(m_remove);
    m_lock = new QLabel;
    m_lock->setPixmap(ui::appIconPixmap(u"pos:lock"_s, QSize(18, 18), theme.colors.textSecondary));
    m_lock->setToolTip(u"cliente de la venta original"_s);
    row->addWidget(m_lock);
    connect(m_remove, &QToolButton::clicked, this, &CustomerCard::removeRequested);
    connect(m_profile, &QPushButton::clicked, this, &CustomerCard::profileRequested);
    // Starts in the empty state; otherwise the remove button, the lock and the profile button
    // would all show until the first customer is set.
    setCustomer(std::nullopt, false, false, false);
}

// Remove button and lock exclude each other: `locked` picks which one is shown. Without a customer
// the other three arguments are ignored.
void CustomerCard::setCustomer(
    const std::optional<PosCustomer>& customer, bool locked, bool hasAlerts, bool profileAvailable)
{
    // The early return leaves the profile button's text and tint as the last customer had them.
    // They are hidden now, and the next customer's call sets them anew.
    if (!customer) {
        ui::setPlainText(m_doc, QString());
        ui::setPlainText(m_type, QString());
        ui::setPlainText(m_name, u"Sin cliente — búsquelo por cédula para poder facturar"_s);
        m_remove->hide();
        m_lock->hide();
        m_profile->hide();
        return;
    }
    ui::setPlainText(m_doc, formatRif(customer->doc));
    ui::setPlainText(m_type, customer->type.toUpper());
    ui::setPlainText(m_name, customer->name);
    m_remove->setVisible(!locked);
    m_lock->setVisible(locked);
    // A customer without an id gets no button, even where profiles are available.
    m_profile->setVisible(profileAvailable && !customer->id.isEmpty());
    m_profile->setText(hasAlerts ? u"⚠ VER PERFIL"_s : u"VER PERFIL"_s);
    // The theme tints a button by its colour property: the alerts are seen before the profile is opened.
    const QString tint = hasAlerts ? u"warning"_s : QString();
    // An unset property reads as an empty string, equal to the tint for no alerts, so a first
    // customer without alerts costs no restyling. Variant and tooltip hang on the same condition,
    // so this one comparison covers them too.
    if (m_profile->property("color").toString() != tint) {
        m_profile->setProperty("color", tint);
        m_profile->setProperty("variant", hasAlerts ? u"contained"_s : QString());
        m_profile->setToolTip(hasAlerts ? u"El perfil clínico tiene alertas"_s : QString());
        // Qt does not re-evaluate property selectors of a style sheet when a dynamic property
        // changes; unpolish and polish force it.
        m_profile->style()->unpolish(m_profile);
        m_profile->style()->polish(m_profile);
    }
}

ReturnBanner::ReturnBanner(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"returnBanner"_s);
    auto* row = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    m_title = ui::plainLabel(QString());
    m_title->setObjectName(u"returnTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(m_title);
    auto* text = ui::plainLabel(u"Seleccione la cantidad de artículos que el cliente va a retornar. Los artículos "
                                "devueltos reingresarán al inventario al procesar."_s);
    text->setWordWrap(true);
    column->addWidget(text);
    m_rateWarning = ui::plainLabel(QString());
    m_rateWarning->setObjectName(u"rateWarning"_s);
    m_rateWarning->setWordWrap(true);
    column->addWidget(m_rateWarning);
    row->addLayout(column, 1);
    auto* abort = new QPushButton(u"Abortar Devolución"_s);
    abort->setObjectName(u"abortReturn"_s);
    row->addWidget(abort, 0, Qt::AlignTop);
    connect(abort, &QPushButton::clicked, this, &ReturnBanner::cancelRequested);
}

void ReturnBanner::setReturn(
    const QString& invoiceId, std::optional<double> invoiceRate, std::optional<double> todayRate)
{
    ui::setPlainText(m_title, u"MODO DEVOLUCIÓN ACTIVO — TICKET #"_s + invoiceId);
    const QLocale locale(u"es_VE"_s);
    // Both rates must be known, which also guards the dereferences below. Rates further apart than
    // 0.0001 print differently at four decimals, so the warning never shows the same figure twice:
    // 36.5000 against 36.6200 warns, 36.50001 against 36.50003 does not.
    const bool differs = invoiceRate && todayRate && std::abs(*invoiceRate - *todayRate) > 0.0001;
    ui::setPlainText(m_rateWarning,
        differs
            ? u"Se devuelve a la tasa de la factura: Bs %1 (hoy es %2). Una devolución reversa lo que se cobró, no "
              "lo que valdría hoy."_s.arg(locale.toString(*invoiceRate, 'f', 4), locale.toString(*todayRate, 'f', 4))
            : QString());
    m_rateWarning->setVisible(differs);
}

ShortcutBar::ShortcutBar(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"shortcutBar"_s);
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(14);
    // Hints only: no key is bound here, so a shortcut changed elsewhere must be changed in this
    // list as well.
    const QList<QPair<QString, QString>> keys
        = { { u"F2"_s, u"Cobrar"_s }, { u"F4"_s, u"Buscar"_s }, { u"F8"_s, u"Suspender"_s },
              { u"↑↓"_s, u"Navegar carrito"_s }, { u"+/−"_s, u"Cantidad"_s }, { u"N*"_s, u"Multiplicar"_s },
              { u"Supr"_s, u"Quitar línea"_s }, { u"1-9"_s, u"Método de pago"_s }, { u"F1"_s, u"Más atajos"_s } };
    for (const auto& [key, label] : keys) {
        auto* item = ui::plainLabel(QString());
        // The bold key needs rich text, and so both parts are escaped: a "<" or "&" in them would
        // otherwise be read as markup.
        item->setTextFormat(Qt::RichText);
        item->setText(u"<b>%1</b> %2"_s.arg(key.toHtmlEscaped(), label.toHtmlEscaped()));
        item->setFont(theme.font(ui::TextStyle::Caption));
        row->addWidget(item);
    }
    row->addStretch(1);
    auto* medios = new QPushButton(u"Medios X"_s);
    medios->setObjectName(u"mediosX"_s);
    // Without focus of its own, a click leaves the keyboard where the cashier was typing.
    medios->setFocusPolicy(Qt::NoFocus);
    row->addWidget(medios);
    m_provider = new QPushButton(u"Menú del punto de venta"_s);
    m_provider->setObjectName(u"providerMenu"_s);
    m_provider->setFocusPolicy(Qt::NoFocus);
    m_provider->hide();
    row->addWidget(m_provider);
    connect(medios, &QPushButton::clicked, this, &ShortcutBar::mediosXRequested);
    connect(m_provider, &QPushButton::clicked, this, &ShortcutBar::providerMenuRequested);
}

void ShortcutBar::setTerminalDriver(const QString& driver, const payments::CardTerminalRegistry* providers)
{
    // Set before the early return, so visibility follows the argument on each call, even when the
    // driver is unchanged.
    m_provider->setVisible(!driver.isEmpty());
    if (driver == m_driver)
        return;
    m_driver = driver;
    // The provider's badge as the button's mark: its logo, or its brand name.
    QPixmap badge;
    if (!driver.isEmpty() && providers && providers->find(driver)) {
        // The badge widget is never shown: it is sized to its content, rendered into a pixmap and
        // destroyed at the end of the block, while the pixmap lives on.
        payments::ProviderBadge mark(*providers, driver, payments::ProviderBadge::Size::Small);
        mark.adjustSize();
        badge = mark.grab();
    }
    // An empty icon is set on purpose when there is no badge, to clear the previous provider's.
    m_provider->setIcon(badge.isNull() ? QIcon() : QIcon(badge));
    // Size in logical pixels: a 48x32 pixmap grabbed at a device ratio of 2 gives a 24x16 icon,
    // not one twice too big.
    m_provider->setIconSize(badge.isNull() ? QSize() : badge.deviceIndependentSize().toSize());
    m_provider->setText(u"Menú del punto de venta"_s);
}

} // namespace talmir::pos::gui
