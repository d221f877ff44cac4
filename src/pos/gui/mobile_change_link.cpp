/*
 * Ties the mobile payment form, the connection probe and the change flow to the sales screen.
 * Edits in the form are kept in m_datos, and every movement of the three comes out as changed().
 * The screen answers by calling providerChange(), which reads the services again, updates the
 * probe and the form, and returns a fresh record. The form, the probe and m_services are thus only
 * as current as the last such call.
 */
#include "pos/gui/mobile_change_link.h"

#include "payments/gui/vuelto_pago_movil_form.h"
#include "payments/payment_services.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {
const QString kPagoMovil = u"PAGO_MOVIL"_s;
}

MobileChangeLink::MobileChangeLink(MobileChangeLinkContext context, const ui::Theme& theme, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_connection(context.validation)
    , m_form(new payments::VueltoPagoMovilForm(theme, context.providers))
    , m_datos(payments::nuevoVuelto(QString()))
{
    m_form->setObjectName(u"vueltoForm"_s);
    connect(&m_connection, &payments::VueltoConnection::changed, this, &MobileChangeLink::changed);
    connect(&m_context.changeOut, &payments::ChangeOut::changed, this, &MobileChangeLink::changed);
    connect(m_form, &payments::VueltoPagoMovilForm::datosChanged, this, [this](const payments::VueltoData& datos) {
        m_datos = datos;
        emit changed();
    });
    connect(m_form, &payments::VueltoPagoMovilForm::reprobar, &m_connection, &payments::VueltoConnection::reprobar);
    // The PIN setting is read when the signal arrives, so it is the one from the latest
    // providerChange().
    connect(m_form, &payments::VueltoPagoMovilForm::reviewRequested, this,
        [this](const QString& uuid) { m_context.changeOut.revisar(uuid, m_services.vueltoPidePin); });
}

MobileChangeLink::~MobileChangeLink()
{
    // The change panel took the form over; it goes with the panel unless it was never placed.
    if (m_form && !m_form->parent())
        delete m_form;
}

payments::VueltoPagoMovilForm* MobileChangeLink::form() const
{
    return m_form;
}

std::optional<ProviderChange> MobileChangeLink::providerChange(const ChangeBreakdown& plan, const QString& customerDoc)
{
    m_services = payments::readPaymentServices(m_context.db);
    const std::optional<QString> key = payments::activeProviderKey(m_services);
    if (!key || !payments::providerOffers(m_services, *key, payments::payment_service::vueltoPagoMovil)) {
        // Without an offering provider the probe is switched off too, or it would stay as the
        // previous plan left it.
        m_connection.setActive(false);
        return std::nullopt;
    }
    // While nothing went out, the document follows the cart's customer.
    const QString document = payments::nuevoVuelto(customerDoc).documento;
    // A document that was edited by hand is kept. If the last customer was V1 and the data still
    // says V1, a new customer V2 replaces it; if the cashier typed V9, it stays V9.
    if (!m_context.changeOut.enviado() && document != m_customerDoc
        && (m_datos.documento.isEmpty() || m_datos.documento == m_customerDoc)) {
        m_datos.documento = document;
    }
    m_customerDoc = document;
    // The probe runs only while a rest goes by mobile payment. The threshold is half a cent, so a
    // rounding residue such as 0.004 does not count as a rest.
    m_connection.setActive(plan.restMethod == kPagoMovil && plan.restUsd > 0.005);
    if (m_form)
        m_form->setState(payments::vueltoFormState(
            m_context.changeOut, m_connection, m_datos, plan.bsRemainderExact, m_services.vueltoPidePin, *key));

    ProviderChange change;
    change.modo = m_datos.modo;
    change.banco = m_datos.banco;
    change.documento = m_datos.documento;
    change.telefono = m_datos.telefono;
    change.conexion = m_connection.conexion();
    change.montoBs = plan.bsRemainderExact;
    if (const auto& out = m_context.changeOut.enviado()) {
        QJsonObject sent { { u"id"_s, out->id }, { u"estado"_s, out->estado }, { u"mensaje"_s, out->mensaje },
            { u"referenciaDelBanco"_s, out->referenciaDelBanco }, { u"factura"_s, out->factura } };
        // The amount is left out of the object when it is not known, so a reader can tell that
        // from zero.
        if (out->montoBs)
            sent.insert(u"montoBs"_s, *out->montoBs);
        change.enviado = sent;
    }
    if (const auto& aviso = m_context.changeOut.aviso())
        change.aviso = aviso->texto;
    return change;
}

} // namespace talmir::pos::gui
