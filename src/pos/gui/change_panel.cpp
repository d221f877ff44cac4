/*
 * Shows how the change of a sale is to be handed over, in dollar bills and a remainder by another
 * method, and lets the cashier alter that split. Data goes one way: setComposer stores a complete
 * state and refresh derives the widgets' texts, visibility and warnings from it. Clicks and typing
 * do not alter that state but emit signals, so a choice shows up when the owner answers with a new
 * composer. The bill picker and the provider form are supplied from outside and placed in empty
 * slots made by build.
 */
#include "pos/gui/change_panel.h"

#include "core/formatters.h"
#include "payments/change_bills.h"
#include "payments/gui/bill_picker.h"
#include "ui/notice_box.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Style sheet rules that select on a dynamic property are evaluated when a widget is polished, so
// after a property change it has to be done again for the new look to appear.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// A disabled button keeps the theme's own disabled look.
void setVariant(QPushButton* button, bool highlighted)
{
    // Reads the enabled state, so setEnabled must come before this call. A disabled button gets
    // empty properties, which match neither variant.
    const bool styled = button->isEnabled();
    button->setProperty("variant", styled ? (highlighted ? u"contained"_s : u"outlined"_s) : QString());
    button->setProperty("color", styled ? u"primary"_s : QString());
    repolish(button);
}

QString usd(double amount)
{
    return formatUsd(amount);
}

} // namespace

// The widgets must exist before refresh touches them; it then shows the state of an empty
// composer.
ChangePanel::ChangePanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(u"changePanel"_s);
    setProperty("card", true);
    build();
    refresh();
}

// Makes a hidden notice. The name goes to the text label as its object name, while the box carries
// it in the "alert" property.
QFrame* ChangePanel::alert(const QString& name, const QString& kind)
{
    QFrame* box = ui::noticeBox(kind, QString(), QString(), this);
    box->setProperty("alert", name);
    ui::noticeText(box)->setObjectName(name);
    box->hide();
    return box;
}

// The text decides the visibility: an empty one hides the box. The kind is read back from the box,
// so callers need not repeat it.
void ChangePanel::showAlert(QFrame* box, const QString& text)
{
    ui::setNotice(box, box->property("kind").toString(), QString(), text);
    box->setVisible(!text.isEmpty());
}

// Creates the widgets once, including those that are hidden most of the time; from then on refresh
// only updates them.
void ChangePanel::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(u"Vuelto a entregar"_s, this);
    title->setObjectName(u"changeHeading"_s);
    // The heading is 15 % larger than the label's own font: 14 pixels become qRound(16.1) = 16.
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    // The theme sizes fonts in pixels, where the point size reads -1.
    if (titleFont.pixelSize() > 0)
        titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.15));
    else
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title->setFont(titleFont);
    heading->addWidget(title);
    heading->addStretch(1);
    m_owedBs = new QLabel(this);
    m_owedBs->setObjectName(u"changeOwedBs"_s);
    m_owedBs->setFont(titleFont);
    m_owedUsd = new QLabel(this);
    m_owedUsd->setObjectName(u"changeOwedUsd"_s);
    heading->addWidget(m_owedBs);
    heading->addWidget(m_owedUsd);
    column->addLayout(heading);

    m_billsRow = new QWidget(this);
    m_billsRow->setObjectName(u"changeBills"_s);
    auto* billsColumn = new QVBoxLayout(m_billsRow);
    billsColumn->setContentsMargins(0, 0, 0, 0);
    billsColumn->setSpacing(6);
    auto* given = new QHBoxLayout;
    given->setSpacing(6);
    given->addWidget(new QLabel(u"Vuelto en $ (billetes):"_s, m_billsRow));
    m_usdGiven = new QLabel(m_billsRow);
    m_usdGiven->setObjectName(u"changeUsdGiven"_s);
    QFont strong = m_usdGiven->font();
    strong.setWeight(QFont::DemiBold);
    m_usdGiven->setFont(strong);
    given->addWidget(m_usdGiven);
    given->addStretch(1);
    billsColumn->addLayout(given);
    auto* bills = new QHBoxLayout;
    bills->setSpacing(6);
    m_none = new QPushButton(u"Nada"_s, m_billsRow);
    m_none->setObjectName(u"changeBillsNone"_s);
    // An empty map means no dollar bills, so the whole change goes to the remainder.
    connect(m_none, &QPushButton::clicked, this, [this] { emit usdBillsChosen({}); });
    bills->addWidget(m_none);
    for (const int denomination : kUsdDenominations) {
        auto* button = new QPushButton(u"+$%1"_s.arg(denomination), m_billsRow);
        button->setObjectName(u"changeBill%1"_s.arg(denomination));
        // The denomination is captured by value, as the loop variable is gone by the time of the
        // click.
        connect(button, &QPushButton::clicked, this, [this, denomination] { addBill(denomination); });
        bills->addWidget(button);
        m_billButtons.insert(denomination, button);
    }
    m_max = new QPushButton(m_billsRow);
    m_max->setObjectName(u"changeBillsMax"_s);
    // Reads the composer at the moment of the click, not as it was when the button was built. The
    // bills replace the present selection and are not added to it.
    connect(m_max, &QPushButton::clicked, this,
        [this] { emit usdBillsChosen(greedyUsdBills(m_composer.plan.maxUsdGivable, m_composer.usdStock)); });
    bills->addWidget(m_max);
    bills->addStretch(1);
    billsColumn->addLayout(bills);
    // Stays empty until setBillPicker puts a picker in it.
    m_pickerSlot = new QVBoxLayout;
    m_pickerSlot->setContentsMargins(0, 0, 0, 0);
    billsColumn->addLayout(m_pickerSlot);
    column->addWidget(m_billsRow);

    m_restBox = new QWidget(this);
    m_restBox->setObjectName(u"changeRest"_s);
    auto* rest = new QVBoxLayout(m_restBox);
    rest->setContentsMargins(0, 0, 0, 0);
    rest->setSpacing(6);
    m_restLabel = new QLabel(m_restBox);
    m_restLabel->setObjectName(u"changeRestLabel"_s);
    rest->addWidget(m_restLabel);
    auto* methods = new QGridLayout;
    methods->setHorizontalSpacing(16);
    methods->setVerticalSpacing(4);
    m_restGroup = new QButtonGroup(this);
    m_restGroup->setExclusive(true);
    int slot = 0;
    for (const QString& method : restMethods()) {
        auto* button = new QRadioButton(restMethodLabel(method), m_restBox);
        button->setObjectName(u"changeRest_"_s + method);
        m_restGroup->addButton(button);
        m_restButtons.insert(method, button);
        // Fills two columns row by row: slot 3 goes to row 1, column 1. The stretch on the unused
        // third column keeps both at the left.
        methods->addWidget(button, slot / 2, slot % 2);
        ++slot;
        // A click on the radio button that is already checked also emits clicked; the comparison
        // keeps it from being reported as a new choice.
        connect(button, &QRadioButton::clicked, this, [this, method] {
            if (method != m_composer.plan.restMethod)
                emit restMethodChosen(method);
        });
    }
    methods->setColumnStretch(2, 1);
    rest->addLayout(methods);
    m_reference = new QLineEdit(m_restBox);
    m_reference->setObjectName(u"changeRestReference"_s);
    m_reference->setPlaceholderText(u"Referencia de la operación"_s);
    m_reference->setAccessibleName(u"Referencia de la operación"_s);
    // textEdited fires for typing only, so the setText in refresh is not sent back to the owner as
    // an edit.
    connect(m_reference, &QLineEdit::textEdited, this, &ChangePanel::restReferenceEdited);
    rest->addWidget(m_reference);
    m_providerSlot = new QVBoxLayout;
    m_providerSlot->setContentsMargins(0, 0, 0, 0);
    rest->addLayout(m_providerSlot);
    column->addWidget(m_restBox);

    m_summary = new QLabel(this);
    m_summary->setObjectName(u"changeSummary"_s);
    m_summary->setFont(m_usdGiven->font());
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);
    m_rounding = new QLabel(this);
    m_rounding->setObjectName(u"changeRounding"_s);
    column->addWidget(m_rounding);

    m_dollarsWarning = alert(u"changeWarningUsd"_s, u"error"_s);
    m_bsWarning = alert(u"changeWarningBs"_s, u"warning"_s);
    m_referenceInfo = alert(u"changeInfoReference"_s, u"info"_s);
    m_creditInfo = alert(u"changeInfoCredit"_s, u"info"_s);
    for (QFrame* box : { m_dollarsWarning, m_bsWarning, m_referenceInfo, m_creditInfo })
        column->addWidget(box);
}

// Puts in a new picker, or none when null is passed. The old one is deleted later, once control is
// back in the event loop, so the picker passed must not be the one already in place. The layout
// gives the new one a parent in this panel, and refresh fills it.
void ChangePanel::setBillPicker(payments::BillPicker* picker)
{
    if (m_billPicker)
        m_billPicker->deleteLater();
    m_billPicker = picker;
    if (picker) {
        m_pickerSlot->addWidget(picker);
        connect(picker, &payments::BillPicker::changed, this, &ChangePanel::billsPicked);
    }
    refresh();
}

// Bounded by both the plan's limit and the bills in stock. It uses the same inputs as the maximum
// button, so its caption and what it picks agree.
int ChangePanel::maximumInBills() const
{
    return greedyUsdValue(m_composer.plan.maxUsdGivable, m_composer.usdStock);
}

// Changes a copy and sends it out; the composer stays as it is until the owner returns a new one.
// A denomination not yet chosen starts at 0, so adding a 5 to one 20 gives one of each. Limits are
// not checked here but by disabling the buttons in refresh.
void ChangePanel::addBill(int denomination)
{
    QMap<int, int> bills = m_composer.usdBills;
    bills[denomination] += 1;
    emit usdBillsChosen(bills);
}

void ChangePanel::setComposer(const ChangeComposer& composer)
{
    m_composer = composer;
    refresh();
}

// Handled like the bill picker: the old form is deleted later, null leaves the slot empty, and
// refresh decides whether the form is visible.
void ChangePanel::setProviderForm(QWidget* form)
{
    if (m_providerForm)
        m_providerForm->deleteLater();
    m_providerForm = form;
    if (form)
        m_providerSlot->addWidget(form);
    refresh();
}

// Recomputes everything from the composer, with nothing carried over from the previous display.
// Setting texts and checks from code emits neither textEdited nor clicked, so it does not come
// back as user input.
void ChangePanel::refresh()
{
    const ChangeBreakdown& plan = m_composer.plan;
    m_owedBs->setText(formatBs(plan.owedBs));
    m_owedUsd->setText(u"(%1)"_s.arg(usd(plan.changeUsd)));

    const int maximum = maximumInBills();
    // When not even one dollar can be given in bills, the whole row goes, with the picker inside
    // it.
    m_billsRow->setVisible(maximum >= 1);
    m_usdGiven->setText(usd(plan.usdGiven));
    setVariant(m_none, plan.usdGiven == 0);
    for (auto it = m_billButtons.cbegin(); it != m_billButtons.cend(); ++it) {
        const int denomination = it.key();
        QPushButton* button = it.value();
        // A bill larger than the maximum could not be used at all, so it is hidden: with a maximum
        // of 7 there is no button for 10.
        button->setVisible(denomination <= maximum);
        // Bills still in the drawer after those already chosen; a denomination missing from either
        // map counts as 0.
        const int left = m_composer.usdStock.value(denomination) - m_composer.usdBills.value(denomination);
        // Needs a bill left and room for it in the plan. With 5 given and a limit of 8, another 5
        // would make 10, so the button is disabled even with bills left, and then without the
        // tooltip about an empty drawer.
        button->setEnabled(left > 0 && plan.usdGiven + denomination <= plan.maxUsdGivable);
        button->setToolTip(left > 0 ? QString() : u"No quedan billetes de $%1 en la caja"_s.arg(denomination));
        setVariant(button, false);
    }
    m_max->setText(u"Máx $%1"_s.arg(maximum));
    // Disappears once the maximum is reached, since it would change nothing.
    m_max->setVisible(maximum >= 1 && plan.usdGiven < maximum);
    setVariant(m_max, false);
    if (m_billPicker) {
        // Which serial-numbered bills go out; the picker hides itself when the drawer holds none of them.
        QMap<double, int> counts;
        // With no dollars given the map stays empty, which tells the picker that there are no
        // bills to choose.
        if (plan.usdGiven > 0) {
            for (auto it = m_composer.usdBills.cbegin(); it != m_composer.usdBills.cend(); ++it)
                counts.insert(double(it.key()), it.value());
        }
        m_billPicker->setBills(payments::billsFromCountMap(counts), m_composer.enGaveta, m_composer.elegidos);
    }

    // Half a cent is the threshold, so a leftover such as 0.004 from floating-point arithmetic
    // does not count as a remainder.
    const bool hasRest = plan.restUsd > 0.005;
    m_restBox->setVisible(hasRest);
    m_restLabel->setText(plan.usdGiven > 0 ? u"El resto (%1) en:"_s.arg(usd(plan.restUsd)) : u"Entregar en:"_s);
    for (auto it = m_restButtons.cbegin(); it != m_restButtons.cend(); ++it) {
        QRadioButton* button = it.value();
        button->setVisible(restMethodOffered(it.key(), m_composer.metodosActivos));
        // Store credit needs a customer to be credited; without one the option remains visible but
        // disabled.
        button->setEnabled(it.key() != kRestCreditoFavor || m_composer.hasCustomer);
        // An exclusive group ignores unchecking its checked button, so the mark moves when the
        // plan's method is checked, and that clears the previous one.
        button->setChecked(it.key() == plan.restMethod);
    }
    const bool mobile = plan.restMethod == kRestPagoMovil;
    const bool viaProvider = mobile && m_composer.vueltoProveedor && m_composer.vueltoProveedor->modo == u"proveedor"_s;
    // A transfer needs a typed reference, and so does a mobile payment unless it goes through the
    // provider.
    const bool needsReference = plan.restMethod == kRestTransferencia || (mobile && !viaProvider);
    m_reference->setVisible(needsReference);
    // setText moves the cursor to the end, so it is skipped when the text is the same; otherwise
    // typing in the middle of a reference would jump.
    if (m_reference->text() != m_composer.restReference)
        m_reference->setText(m_composer.restReference);
    // Spaces alone count as missing.
    const bool referenceMissing = needsReference && m_composer.restReference.trimmed().isEmpty();
    m_reference->setProperty("error", referenceMissing);
    repolish(m_reference);
    if (m_providerForm)
        m_providerForm->setVisible(mobile && m_composer.vueltoProveedor.has_value());

    QStringList parts;
    if (plan.usdGiven > 0)
        parts << u"%1 en efectivo"_s.arg(usd(plan.usdGiven));
    // The second condition keeps the summary from being empty when there are neither dollars nor a
    // remainder.
    if (hasRest || plan.usdGiven == 0) {
        // Credit and electronic payments state the exact remainder, while cash states the amount
        // really handed over, which may be rounded.
        if (plan.restMethod == kRestCreditoFavor)
            parts << u"%1 en crédito a favor"_s.arg(formatBs(plan.bsRemainderExact));
        else if (plan.restMethod == kRestPagoMovil || plan.restMethod == kRestTransferencia)
            parts << u"%1 por %2%3"_s.arg(formatBs(plan.bsRemainderExact), restMethodLabel(plan.restMethod),
                viaProvider ? u" (SiTef)"_s : QString());
        else
            parts << u"%1 en Bs"_s.arg(formatBs(plan.givenBs));
    }
    m_summary->setText(u"Entregar: "_s + parts.join(u" + "_s));
    const bool bsCash = plan.restMethod == kRestEfectivoBs;
    // Rounding concerns cash only, and differences under half a céntimo are not mentioned. A
    // positive value favours the store, a negative one the customer.
    if (bsCash && hasRest && std::abs(plan.roundingBs) >= 0.005) {
        m_rounding->setText(u"Redondeo: %1 a favor %2"_s.arg(
            formatBs(std::abs(plan.roundingBs)), plan.roundingBs > 0 ? u"de la tienda"_s : u"del cliente"_s));
        m_rounding->show();
    } else {
        m_rounding->hide();
    }

    // The 0.01 margin absorbs floating-point differences: giving 20 with 19.995 available raises
    // no warning, with 19.98 it does.
    showAlert(m_dollarsWarning,
        plan.usdGiven > m_composer.availableUsd + 0.01
            ? u"No hay tantos dólares en caja (disponible %1)."_s.arg(usd(m_composer.availableUsd))
            : QString());
    QString bsShort;
    // Giving 500 with 420 in the system reports a shortfall of 80. The advice that follows
    // suggests dollar bills only if at least one dollar can be given that way.
    if (bsCash && hasRest && plan.givenBs > m_composer.availableBs + 0.01) {
        bsShort = u"El sistema tiene %1 y usted va a entregar %2. Si la gaveta sí los tiene, cobre y registre la carga "
                  u"de efectivo: hasta que la registre, el arqueo va a mostrar un faltante de %3. "_s.arg(
                      formatBs(m_composer.availableBs), formatBs(plan.givenBs),
                      formatBs(plan.givenBs - m_composer.availableBs));
        bsShort += maximum >= 1 ? u"También puede dar parte en billetes de $ o por Pago Móvil."_s
                                : u"No hay billetes de $ con los que cubrirlo: la alternativa es Pago Móvil, "
                                  u"transferencia o crédito a favor."_s;
    }
    showAlert(m_bsWarning, bsShort);
    showAlert(m_referenceInfo,
        hasRest && referenceMissing
            ? u"Cargue la referencia de la %1."_s.arg(restMethodLabel(plan.restMethod).toLower())
            : QString());
    // Disabling the option does not change the plan, so credit can still be the chosen method
    // without a customer, and this tells the cashier why that does not do.
    showAlert(m_creditInfo,
        hasRest && plan.restMethod == kRestCreditoFavor && !m_composer.hasCustomer
            ? u"El crédito a favor requiere un cliente registrado."_s
            : QString());
}

} // namespace talmir::pos::gui
