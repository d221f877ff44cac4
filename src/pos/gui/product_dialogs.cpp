/*
 * Builds the small modal questions of the sale: a scanned product's card, whether the customer
 * brought the prescription, selling without recorded stock, forcing a quantity that was not
 * scanned, and a manual discount. Each constructor lays out its whole dialog, and leaving by a
 * confirming button goes through accept() while Cancelar goes through reject(). The dialogs save
 * nothing and ask for no PIN themselves: they keep the answer in their own fields for whoever
 * opened them to read after closing. Where a reason is asked for, it must have at least 4
 * characters once trimmed. Two of the dialogs keep their confirm button disabled until the input
 * is valid, whereas the discount one checks on confirming and shows an error.
 */
#include "pos/gui/product_dialogs.h"

#include "core/formatters.h"
#include "fiscal/fiscal_line.h"
#include "pos/shelf_location.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

QLabel* titleLabel(const QString& text, const ui::Theme& theme)
{
    auto* label = ui::plainLabel(text);
    label->setObjectName(u"dialogTitle"_s);
    label->setFont(theme.font(ui::TextStyle::H6));
    label->setWordWrap(true);
    return label;
}

// Wrapped notice whose role is attached as the dynamic property "box", not as a colour, so its
// look is left to whatever styles that property. The object name is set only when one is given.
QLabel* box(const QString& text, ui::ColorRole role, const QString& name = {})
{
    auto* label = ui::plainLabel(text);
    if (!name.isEmpty())
        label->setObjectName(name);
    label->setWordWrap(true);
    label->setProperty("box", ui::colorRoleName(role));
    return label;
}

// Starts empty; the dialogs fill it from their refresh methods as the user types.
QLabel* hintLabel(const ui::Theme& theme, const QString& name)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(label, u"secondary"_s);
    return label;
}

// Shows up to three decimals and pads none, so 2 reads as a whole number while a fractional stock
// keeps its fraction.
QString qty(double value)
{
    return formatDecimal(value, 0, 3);
}

QPushButton* button(const QString& text, const QString& name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    // Qt makes push buttons inside a dialog auto-default, which lets the default role follow the
    // focus. Turning it off keeps that role on the one button each dialog marks with setDefault.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Reads a percentage typed with either decimal mark: "12,5" becomes "12.5" and gives 12.5. Grouped
// text such as "1.234,5" ends up with two dots and gives nullopt, as does empty text. Sign and
// range are not checked here, so callers must do it.
std::optional<double> parsePercent(const QString& text)
{
    QString cleaned = text.trimmed();
    cleaned.replace(u',', u'.');
    bool ok = false;
    const double value = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Shows the product and asks only whether to add it to the cart, so the dialog result is the whole
// answer. Widgets are created without a parent and get one when their layout is installed on or
// added to the dialog, which then owns and deletes them.
ScannedProductDialog::ScannedProductDialog(
    const CatalogItem& product, std::optional<double> rate, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"scannedProductDialog"_s);
    setWindowTitle(u"Producto escaneado"_s);
    setMinimumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addWidget(titleLabel(u"Producto escaneado"_s, theme));
    auto* name = ui::plainLabel(product.name);
    name->setObjectName(u"productName"_s);
    name->setFont(theme.font(ui::TextStyle::H5));
    name->setWordWrap(true);
    column->addWidget(name);
    // The separator goes in only when both parts exist, so a product with just a laboratory does
    // not start with a dot, and one with neither gets no line at all.
    QString presentation = product.presentation;
    if (!product.lab.isEmpty())
        presentation += (presentation.isEmpty() ? QString() : u" · "_s) + product.lab;
    if (!presentation.isEmpty())
        column->addWidget(ui::plainLabel(presentation));
    QStringList chips { u"Código "_s + product.sku };
    // A stock of 1,000,000 or more is read as a service even without the flag, so that huge figure
    // is never shown as units. Otherwise 12 gives "Stock 12", and zero or a negative count gives
    // "Sin stock".
    chips << (product.esServicio || product.stock >= 1'000'000 ? u"Servicio"_s
            : product.stock > 0                                ? u"Stock "_s + qty(product.stock)
                                                               : u"Sin stock"_s);
    // The controlled case is tested first, so a controlled product that also requires a
    // prescription gets just the stricter chip.
    if (product.isControlled)
        chips << u"Controlado · récipe morado"_s;
    else if (product.requiresRx)
        chips << u"Requiere récipe"_s;
    auto* chipLine = ui::plainLabel(chips.join(u"   ·   "_s));
    chipLine->setObjectName(u"productChips"_s);
    column->addWidget(chipLine);
    if (!product.ubicaciones.isEmpty()) {
        auto* where = ui::plainLabel(u"Dónde está"_s);
        where->setFont(theme.font(ui::TextStyle::Overline));
        column->addWidget(where);
        QStringList tags;
        // Lists the locations in the order the product carries them and marks the one equal to
        // ubicacionHabitual. If none matches, no location is marked.
        for (const QString& code : product.ubicaciones)
            tags << u"📍 "_s + code + (code == product.ubicacionHabitual ? u" (habitual)"_s : QString());
        column->addWidget(ui::plainLabel(tags.join(u"   "_s)));
    }
    auto* priceRow = new QHBoxLayout;
    auto* priceLabel = ui::plainLabel(u"Precio"_s);
    priceLabel->setFont(theme.font(ui::TextStyle::Subtitle2));
    priceRow->addWidget(priceLabel, 1);
    auto* price = ui::plainLabel(formatUsd(product.price));
    price->setObjectName(u"productPrice"_s);
    ui::useMonoFont(price, theme, 20, QFont::Bold);
    priceRow->addWidget(price);
    column->addLayout(priceRow);
    // Without a rate, or with one of zero or less, the bolívar price is left out and only the
    // dollar price shows.
    if (rate && *rate > 0) {
        // The unit in Bs as the cart and the fiscal printer work it out, not the bare product by the rate.
        fiscal::FiscalLine unit;
        unit.name = product.name;
        unit.unitPrice = product.price;
        // With a quantity of 1 the line total is the price of one unit, worked out with the
        // product's own VAT rate.
        unit.quantity = 1;
        unit.vatRate = product.vatRate;
        auto* bs = ui::plainLabel(formatBs(fiscal::lineTotalBs(unit, *rate)));
        bs->setObjectName(u"productPriceBs"_s);
        bs->setAlignment(Qt::AlignRight);
        column->addWidget(bs);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancel"_s);
    buttons->addWidget(cancel);
    auto* add = button(u"Agregar al carrito"_s, u"addToCart"_s);
    add->setDefault(true);
    add->setProperty("variant", u"contained"_s);
    buttons->addWidget(add);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &QDialog::accept);
    // Focus starts on the default button, so the keyboard can confirm at once without touching the
    // mouse.
    add->setFocus();
}

// Offers three ways out but only two dialog results: both sale buttons accept, and m_answer tells
// them apart. Cancelling leaves m_answer as it was initialised, so the result has to be checked
// before the answer is used.
RecipeQuestionDialog::RecipeQuestionDialog(const CatalogItem& product, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"recipeQuestionDialog"_s);
    setWindowTitle(u"Va bajo récipe"_s);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(u"Va bajo récipe"_s, theme));
    column->addWidget(ui::plainLabel(product.name + u" se despacha detrás del mostrador."_s));
    auto* text
        = ui::plainLabel(u"Su récipe (blanca) no es obligatoria para la venta. ¿El cliente la trae? Si la trae, "
                         "regístrela para dejarla asociada al ticket; si no, puede vender bajo su responsabilidad "
                         "y queda registrado como despacho sin récipe."_s);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancel"_s);
    auto* without = button(u"Vender sin récipe"_s, u"withoutRecipe"_s);
    auto* with = button(u"Registrar con récipe"_s, u"withRecipe"_s);
    with->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(without);
    buttons->addWidget(with);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(without, &QPushButton::clicked, this, [this] {
        // Set before accept(), because accepting emits the dialog's signals and a handler
        // connected to them may read the answer straight away.
        m_answer = RecipeAnswer::WithoutRecipe;
        accept();
    });
    connect(with, &QPushButton::clicked, this, [this] {
        m_answer = RecipeAnswer::WithRecipe;
        accept();
    });
    with->setFocus();
}

// Collects the reason for selling more than this till has on record. The warning depends on
// whether the unit was scanned: a scan shows that the unit exists, whereas a typed quantity asks
// for a physical count first. Confirming only accepts the dialog; the reason is then read through
// reason().
SellWithoutStockDialog::SellWithoutStockDialog(
    const StockOverrideRequest& request, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"sellWithoutStockDialog"_s);
    setWindowTitle(u"Vender sin stock registrado"_s);
    setMinimumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(u"Vender sin stock registrado"_s, theme));
    auto* name = ui::plainLabel(request.productName);
    name->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(name);
    column->addWidget(request.scanned
            ? box(u"La unidad pasó por el lector, así que existe. Sin conexión el conteo del sistema puede estar por "
                  "debajo de lo que hay en el anaquel."_s,
                ui::ColorRole::Info)
            : box(u"Sin conexión el sistema no puede confirmar cuánto hay. Nadie verificó físicamente esta cantidad: "
                  "cuente la mercancía antes de autorizar."_s,
                ui::ColorRole::Warning));
    auto* counts = ui::plainLabel(
        u"Registrado en esta caja: %1 · se están pidiendo %2. Al sincronizar, el lote queda en "
        "negativo hasta que se ajuste el conteo."_s.arg(qty(request.stockLocal), qty(request.requested)));
    counts->setWordWrap(true);
    column->addWidget(counts);
    column->addWidget(ui::plainLabel(u"Motivo"_s));
    m_reason = new QLineEdit;
    m_reason->setObjectName(u"reasonField"_s);
    m_reason->setPlaceholderText(u"Llegó mercancía que aún no está cargada"_s);
    // A scanned unit comes with a reason already long enough, so authorization can be requested at
    // once. Otherwise the field starts empty and the button disabled until a reason is written.
    if (request.scanned)
        m_reason->setText(u"Unidad escaneada en el mostrador"_s);
    column->addWidget(m_reason);
    m_hint = hintLabel(theme, u"reasonHint"_s);
    column->addWidget(m_hint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancel"_s);
    m_ask = button(u"Pedir autorización"_s, u"askAuthorization"_s);
    m_ask->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_ask);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ask, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_reason, &QLineEdit::textChanged, this, &SellWithoutStockDialog::refresh);
    connect(m_reason, &QLineEdit::returnPressed, this, [this] {
        // Enter in the field follows the same rule as the button, so a reason that is too short
        // cannot be accepted this way.
        if (m_ask->isEnabled())
            accept();
    });
    // The signals were connected after the field was filled, so the first state of the hint and
    // the button has to be computed by hand. Connecting earlier would run refresh() before m_hint
    // and m_ask exist.
    refresh();
    m_reason->setFocus();
    m_reason->selectAll();
}

// Trimmed, so spaces do not count towards the minimum length. It returns the current text even
// after a cancel, so the dialog result must be checked separately.
QString SellWithoutStockDialog::reason() const
{
    return m_reason->text().trimmed();
}

void SellWithoutStockDialog::refresh()
{
    const bool enough = reason().size() >= 4;
    ui::setPlainText(m_hint, enough ? QString() : u"Explique por qué se vende sin respaldo del conteo."_s);
    m_ask->setEnabled(enough);
}

// Asks for a whole quantity between 0 and the request's cap, plus a reason. Both fields feed
// refresh(), which alone decides whether authorization can be requested, and answer() hands back
// the pair once the dialog is accepted.
ForceQuantityDialog::ForceQuantityDialog(
    const QuantityOverrideRequest& request, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_cap(request.cap)
{
    setObjectName(u"forceQuantityDialog"_s);
    setWindowTitle(u"Forzar la cantidad"_s);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(u"Forzar la cantidad"_s, theme));
    auto* name = ui::plainLabel(request.name);
    name->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(name);
    column->addWidget(box(u"Esta cantidad no pasó por el lector. Va a quedar registrada como forzada, con quién la "
                          "autorizó y por qué."_s,
        ui::ColorRole::Warning));
    column->addWidget(ui::plainLabel(u"Cantidad"_s));
    m_quantity = new QLineEdit(qty(request.quantity));
    m_quantity->setObjectName(u"quantityField"_s);
    // The validator keeps the typing to whole numbers but does not know the cap, and it lets
    // unfinished input such as an empty field stand. With a cap of 5 it still allows 12, which
    // typedQuantity() then refuses.
    m_quantity->setValidator(new QIntValidator(0, 999'999'999, m_quantity));
    column->addWidget(m_quantity);
    m_quantityHint = hintLabel(theme, u"quantityHint"_s);
    column->addWidget(m_quantityHint);
    column->addWidget(ui::plainLabel(u"Motivo"_s));
    m_reason = new QLineEdit;
    m_reason->setObjectName(u"reasonField"_s);
    m_reason->setPlaceholderText(u"Código de barras ilegible"_s);
    column->addWidget(m_reason);
    m_reasonHint = hintLabel(theme, u"reasonHint"_s);
    column->addWidget(m_reasonHint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancel"_s);
    m_ask = button(u"Pedir autorización"_s, u"askAuthorization"_s);
    m_ask->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_ask);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ask, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_quantity, &QLineEdit::textChanged, this, &ForceQuantityDialog::refresh);
    connect(m_reason, &QLineEdit::textChanged, this, &ForceQuantityDialog::refresh);
    // setFocus has two overloads; qOverload<>() picks the one without arguments, which fits this
    // signal.
    connect(m_quantity, &QLineEdit::returnPressed, m_reason, qOverload<>(&QWidget::setFocus));
    connect(m_reason, &QLineEdit::returnPressed, this, [this] {
        if (m_ask->isEnabled())
            accept();
    });
    refresh();
    m_quantity->setFocus();
    m_quantity->selectAll();
}

// Gives the quantity only if it is a whole number from 0 to m_cap, both included; empty or
// fractional text gives nullopt. refresh() and answer() both rely on it, so the button and the
// returned value follow the same limits.
std::optional<double> ForceQuantityDialog::typedQuantity() const
{
    bool ok = false;
    const qint64 value = m_quantity->text().trimmed().toLongLong(&ok);
    if (!ok || value < 0 || double(value) > m_cap)
        return std::nullopt;
    return double(value);
}

void ForceQuantityDialog::refresh()
{
    const bool quantityValid = typedQuantity().has_value();
    if (!quantityValid)
        ui::setPlainText(m_quantityHint, u"Entre 0 y %1."_s.arg(qty(m_cap)));
    else if (m_cap > 1'000'000)
        ui::setPlainText(m_quantityHint, u"Sin tope: ya se autorizó vender sin stock registrado."_s);
    else
        ui::setPlainText(m_quantityHint, u"Disponible: %1"_s.arg(qty(m_cap)));
    const bool reasonValid = m_reason->text().trimmed().size() >= 4;
    ui::setPlainText(m_reasonHint, reasonValid ? QString() : u"Explique por qué no se pudo escanear."_s);
    m_ask->setEnabled(quantityValid && reasonValid);
}

// Returns a value only after acceptance, so a cancelled dialog gives nullopt even when its fields
// hold valid input. The quantity is parsed again from the field, since no copy of it is kept.
std::optional<ForcedQuantity> ForceQuantityDialog::answer() const
{
    const auto quantity = typedQuantity();
    if (result() != QDialog::Accepted || !quantity)
        return std::nullopt;
    return ForcedQuantity { *quantity, m_reason->text().trimmed() };
}

// Edits a percentage and its reason, starting from the discount already applied, if there is one.
// The outcome goes into m_answer as Apply or Clear; cancelling does not touch it. Unlike the other
// dialogs with a reason, the confirm button stays enabled and apply() explains what is missing.
ManualDiscountDialog::ManualDiscountDialog(const DiscountRequest& request, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_request(request)
{
    setObjectName(u"manualDiscountDialog"_s);
    setWindowTitle(u"Descuento manual"_s);
    setMinimumWidth(460);
    // Zero or a negative maxPercent means no configured limit, so 100 applies; a configured one is
    // held to 100. Thus 0 gives 100, 30 gives 30 and 150 gives 100.
    m_maximum = request.maxPercent > 0 ? std::min(request.maxPercent, 100.0) : 100;
    auto* column = new QVBoxLayout(this);
    auto* title = titleLabel(u"Descuento manual"_s, theme);
    column->addWidget(title);
    auto* target = ui::plainLabel(request.targetLabel);
    target->setObjectName(u"discountTarget"_s);
    target->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(target);
    column->addWidget(
        box(u"Requiere autorización de un supervisor. Al confirmar se pedirá el PIN."_s, ui::ColorRole::Info));
    if (request.promoPercent > 0) {
        QString promo = u"Esta línea ya tiene −%1%"_s.arg(formatDecimal(request.promoPercent, 0, 2));
        // A promotion without a name gets a generic ending. With 10 and the name "Verano" the note
        // reads "Esta línea ya tiene −10% por «Verano».".
        promo += request.promoName.isEmpty() ? u" por promoción."_s : u" por «%1»."_s.arg(request.promoName);
        column->addWidget(box(promo, ui::ColorRole::Success, u"promoNote"_s));
    }
    column->addWidget(ui::plainLabel(u"Descuento (%)"_s));
    m_percent = new QLineEdit;
    m_percent->setObjectName(u"percentField"_s);
    if (request.currentPercent > 0)
        m_percent->setText(formatDecimal(request.currentPercent, 0, 2));
    column->addWidget(m_percent);
    m_hint = hintLabel(theme, u"percentHint"_s);
    column->addWidget(m_hint);
    column->addWidget(ui::plainLabel(u"Motivo"_s));
    m_reason = new QLineEdit;
    m_reason->setObjectName(u"reasonField"_s);
    m_reason->setPlaceholderText(u"Ej. producto próximo a vencer, ajuste acordado con el cliente"_s);
    column->addWidget(m_reason);
    m_error = ui::plainLabel(QString());
    m_error->setObjectName(u"discountError"_s);
    m_error->setWordWrap(true);
    ui::setTone(m_error, u"error"_s);
    column->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(u"Cancelar"_s, u"cancel"_s);
    buttons->addWidget(cancel);
    // Quitar exists only when there is a discount to remove. It skips the checks in apply(), so
    // clearing needs neither a percentage nor a reason.
    if (request.currentPercent > 0) {
        auto* clear = button(u"Quitar"_s, u"clear"_s);
        buttons->addWidget(clear);
        connect(clear, &QPushButton::clicked, this, [this] {
            m_answer = { DiscountAnswer::Kind::Clear, 0, {} };
            accept();
        });
    }
    auto* apply = button(u"Aplicar"_s, u"apply"_s);
    apply->setDefault(true);
    buttons->addWidget(apply);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &ManualDiscountDialog::apply);
    connect(m_percent, &QLineEdit::returnPressed, this, &ManualDiscountDialog::apply);
    connect(m_reason, &QLineEdit::returnPressed, this, &ManualDiscountDialog::apply);
    connect(m_percent, &QLineEdit::textChanged, this, &ManualDiscountDialog::refreshHint);
    refreshHint();
    m_percent->setFocus();
    m_percent->selectAll();
}

// Guides while typing and blocks nothing. The promotion notice comes before the maximum: with a
// 10% promotion, typing 8 or 10 says the promotion stays, while 12 falls back to the maximum,
// shown only if it is below 100. Text that cannot be parsed also falls back to it.
void ManualDiscountDialog::refreshHint()
{
    const auto typed = parsePercent(m_percent->text());
    if (typed && *typed > 0 && m_request.promoPercent > 0 && *typed <= m_request.promoPercent)
        ui::setPlainText(m_hint,
            u"Menor que la promoción: se mantiene el −%1% que ya tenía."_s.arg(
                formatDecimal(m_request.promoPercent, 0, 2)));
    else if (m_maximum < 100)
        ui::setPlainText(m_hint, u"Máximo autorizable: %1%"_s.arg(formatDecimal(m_maximum, 0, 2)));
    else
        ui::setPlainText(m_hint, QString());
}

// Checks the percentage first, then the maximum, then the reason, and shows only the first problem
// found. With a maximum of 30, "35" is refused even with a good reason, while "12,5" passes and
// then needs the reason. The maximum itself is allowed.
void ManualDiscountDialog::apply()
{
    const auto typed = parsePercent(m_percent->text());
    QString error;
    if (!typed || *typed <= 0)
        error = u"Ingrese un porcentaje mayor a 0."_s;
    else if (*typed > m_maximum)
        error = m_maximum < 100
            ? u"El máximo autorizable es %1%. Se cambia desde Configuración en el administrativo."_s.arg(
                formatDecimal(m_maximum, 0, 2))
            : u"El descuento no puede superar el 100%."_s;
    else if (m_reason->text().trimmed().size() < 4)
        error = u"Escriba el motivo del descuento (mínimo 4 caracteres)."_s;
    // Written even when there is no error, so the message of an earlier attempt goes away.
    ui::setPlainText(m_error, error);
    if (!error.isEmpty())
        return;
    // Reached only with no error, which means typed holds a value above 0 and within the maximum.
    // The answer is stored before accept() so that it is ready when the dialog closes.
    m_answer = { DiscountAnswer::Kind::Apply, *typed, m_reason->text().trimmed() };
    accept();
}

} // namespace talmir::pos::gui
