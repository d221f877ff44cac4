/*
 * Builds the request paths that carry a parameter, by joining strings; nothing here sends a
 * request. Each builder starts from a field of its group, a literal or another builder, and path
 * values are joined by under(), which sends them through segment() to be checked and then
 * percent-encoded. Paths with two values nest one call in another, so both values pass the same
 * check. Query values skip that check and are only encoded. The fixed paths need no code here, as
 * the table defined below fills them in when it is built.
 */
#include "core/endpoints.h"

#include "core/chained_error.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// A parameter as one path segment. Empty, "." and ".." would name another path (the collection,
// or the one above), and no identifier of the server looks like that: such a call is refused.
QString segment(const QString& value)
{
    // Encoding cannot take care of these three, hence the test before it: dots are left as they
    // are, so ".." would come out as "..", and an empty value would leave "/v1/products/". Longer
    // values with dots, such as "a..b", pass.
    if (value.isEmpty() || value == u"."_s || value == u".."_s)
        throw ChainedError(u"Solicitud inválida"_s);
    return encodePathParameter(value);
}

QString under(const QString& base, const QString& a)
{
    // The base goes in as it stands, so it must be a finished path without a trailing slash.
    // under("/v1/products", "a/b") gives "/v1/products/a%2Fb", still one segment below the base.
    return base + u'/' + segment(a);
}

QString under(const QString& base, const QString& a, const QString& tail)
{
    // The tail is neither checked nor encoded, so pass only fixed text here, without a leading
    // slash; a caller's value belongs in the two-argument form.
    return under(base, a) + u'/' + tail;
}

QString withTerminal(QString path, const std::optional<QString>& terminalId)
{
    // Starts the query string, so the path must not hold a "?" yet. An absent terminal leaves the
    // path untouched, while a present but empty one still yields "?terminalId=".
    if (terminalId)
        path += u"?terminalId="_s + encodePathParameter(*terminalId);
    return path;
}

} // namespace

// A const object at namespace scope is private to its file by default; the extern declaration in
// the included header is what lets other files link to it. The initialiser of a global in another
// file cannot rely on these strings being filled yet.
const Endpoints endpoints;

// The value becomes UTF-8 and each byte that is not kept turns into %XX: "ñ/1" gives "%C3%B1%2F1".
// The result is plain ASCII, so fromLatin1 loses nothing. Pass raw values, since an encoded one is
// encoded again: "%20" becomes "%2520".
QString encodePathParameter(const QString& value)
{
    // Everything but the characters a URI component keeps as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!*'()"));
}

QString CrudPaths::byId(const QString& id) const
{
    return under(root, id);
}

QString Endpoints::Products::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::Products::barcodes(const QString& productId) const
{
    return under(root, productId, u"barcodes"_s);
}
QString Endpoints::Products::barcodeById(const QString& productId, const QString& barcodeId) const
{
    // barcodes() refuses a bad product id before the outer call checks the barcode id; "p1" and
    // "b2" give "/v1/products/p1/barcodes/b2".
    return under(barcodes(productId), barcodeId);
}
QString Endpoints::Products::ingredients(const QString& productId) const
{
    return under(root, productId, u"ingredients"_s);
}
QString Endpoints::Products::ingredientById(const QString& productId, const QString& ingredientId) const
{
    return under(ingredients(productId), ingredientId);
}
QString Endpoints::Products::substitutes(const QString& productId) const
{
    return under(root, productId, u"substitutes"_s);
}

QString Endpoints::Inventory::lotById(const QString& id) const
{
    return under(lots, id);
}
QString Endpoints::Inventory::quarantine(const QString& lotId) const
{
    return under(lots, lotId, u"quarantine"_s);
}

QString Endpoints::Purchases::orderById(const QString& id) const
{
    return under(orders, id);
}
QString Endpoints::Purchases::approveOrder(const QString& orderId) const
{
    return under(orders, orderId, u"approve"_s);
}
QString Endpoints::Purchases::receiptById(const QString& id) const
{
    return under(receipts, id);
}

QString Endpoints::Consignments::entryById(const QString& id) const
{
    return under(entries, id);
}
QString Endpoints::Consignments::liquidationById(const QString& id) const
{
    return under(liquidations, id);
}
QString Endpoints::Consignments::approveLiquidation(const QString& liquidationId) const
{
    return under(liquidations, liquidationId, u"approve"_s);
}

QString Endpoints::ActiveIngredients::byId(const QString& id) const
{
    return under(root, id);
}

QString Endpoints::Terminals::Bandeja::tomar(const QString& entryId) const
{
    return under(root, entryId, u"tomar"_s);
}
QString Endpoints::Terminals::Bandeja::recoger(const QString& entryId) const
{
    return under(root, entryId, u"recoger"_s);
}
QString Endpoints::Terminals::LoteDelPunto::resumen(const QString& punto) const
{
    return under(cerrar, punto);
}

QString Endpoints::MaquinaFiscal::notaEnFormato(const QString& noteId) const
{
    // "/notas" is joined to the base before the value, so "n1" gives
    // "/v1/caja/maquina-fiscal/contingencia/notas/n1".
    return under(contingencia + u"/notas"_s, noteId);
}

QString Endpoints::Reservations::consume(const QString& reservationId) const
{
    return under(root, reservationId, u"consume"_s);
}
QString Endpoints::Reservations::cancel(const QString& reservationId) const
{
    return under(root, reservationId, u"cancel"_s);
}

QString Endpoints::Imports::run(const QString& p) const
{
    return under(u"/v1/imports"_s, p);
}
QString Endpoints::Imports::templateFor(const QString& p) const
{
    return under(u"/v1/imports/templates"_s, p);
}

QString Endpoints::Prices::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::Prices::expire(const QString& priceId) const
{
    return under(root, priceId, u"expire"_s);
}

QString Endpoints::Promotions::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::Promotions::activate(const QString& promotionId) const
{
    return under(root, promotionId, u"activate"_s);
}
QString Endpoints::Promotions::deactivate(const QString& promotionId) const
{
    return under(root, promotionId, u"deactivate"_s);
}
QString Endpoints::Promotions::scopes(const QString& promotionId) const
{
    return under(root, promotionId, u"scopes"_s);
}
QString Endpoints::Promotions::scopeById(const QString& promotionId, const QString& scopeId) const
{
    return under(scopes(promotionId), scopeId);
}

QString Endpoints::Customers::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::Customers::byDocument(const QString& docType, const QString& document) const
{
    // Type and document are encoded apart, so a slash inside either cannot shift the boundary
    // between them: "V" and "123" give "/v1/customers/by-document/V/123".
    return under(under(root + u"/by-document"_s, docType), document);
}
QString Endpoints::Customers::clinicalProfile(const QString& customerId) const
{
    return under(root, customerId, u"clinical-profile"_s);
}
QString Endpoints::Customers::restore(const QString& customerId) const
{
    return under(root, customerId, u"restore"_s);
}

QString Endpoints::Prescriptions::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::Prescriptions::cancel(const QString& prescriptionId) const
{
    return under(root, prescriptionId, u"cancel"_s);
}
QString Endpoints::Prescriptions::dispense(const QString& prescriptionId) const
{
    return under(root, prescriptionId, u"dispense"_s);
}
QString Endpoints::Prescriptions::pendingByCustomer(const QString& customerId) const
{
    return under(root + u"/pending/by-customer"_s, customerId);
}

QString Endpoints::CashSessions::byId(const QString& id) const
{
    return under(root, id);
}
QString Endpoints::CashSessions::close(const QString& sessionId) const
{
    return under(root, sessionId, u"close"_s);
}
QString Endpoints::CashSessions::movements(const QString& sessionId) const
{
    return under(root, sessionId, u"movements"_s);
}
QString Endpoints::CashSessions::xReport(const QString& sessionId) const
{
    return under(root, sessionId, u"x-report"_s);
}
QString Endpoints::CashSessions::zReport(const QString& sessionId) const
{
    return under(root, sessionId, u"z-report"_s);
}

QString Endpoints::AccountsReceivable::balance(const QString& customerId) const
{
    // An empty id is not refused here, as it would be in a path: it yields "?customerId=" with
    // nothing after it. Encoding still matters, because a raw "&" or "#" would end the value
    // early.
    return u"/v1/accounts-receivable/balance?customerId="_s + encodePathParameter(customerId);
}

QString Endpoints::StoreCredit::voucher(const QString& code) const
{
    return under(u"/v1/store-credit/voucher"_s, code);
}

QString Endpoints::Sales::ticketById(const QString& id) const
{
    return under(tickets, id);
}
QString Endpoints::Sales::lotesDeLaVenta(const QString& ticketId) const
{
    return under(tickets, ticketId, u"lotes"_s);
}
QString Endpoints::Sales::ticketByNumber(const QString& terminalId, const QString& number) const
{
    return under(under(tickets + u"/by-number"_s, terminalId), number);
}
QString Endpoints::Sales::ticketByProvisional(
    const QString& branchId, const QString& provisional, const std::optional<QString>& terminalId) const
{
    // The terminal goes on last, once both segments are in place, because whatever follows the "?"
    // belongs to the query: "b1", "p9" and "t3" give
    // "/v1/sales/tickets/by-provisional/b1/p9?terminalId=t3".
    return withTerminal(under(under(tickets + u"/by-provisional"_s, branchId), provisional), terminalId);
}
QString Endpoints::Sales::ticketByBranchNumber(
    const QString& branchId, const QString& number, const std::optional<QString>& terminalId) const
{
    return withTerminal(under(under(tickets + u"/by-branch-number"_s, branchId), number), terminalId);
}
QString Endpoints::Sales::ticketByFiscal(
    const QString& branchId, const QString& fiscalNumber, const std::optional<QString>& terminalId) const
{
    return withTerminal(under(under(tickets + u"/by-fiscal"_s, branchId), fiscalNumber), terminalId);
}
QString Endpoints::Sales::voidTicket(const QString& ticketId) const
{
    return under(tickets, ticketId, u"void"_s);
}
QString Endpoints::Sales::porCaja(const QString& clientUuid) const
{
    return under(tickets + u"/por-caja"_s, clientUuid);
}
QString Endpoints::Sales::descartarDeLaCola(const QString& clientUuid) const
{
    // porCaja() has already checked and encoded the value, so only the fixed ending is added: "u1"
    // gives "/v1/sales/tickets/por-caja/u1/descartar".
    return porCaja(clientUuid) + u"/descartar"_s;
}
QString Endpoints::Sales::attachDocument(const QString& ticketId) const
{
    return under(tickets, ticketId, u"documents"_s);
}

QString Endpoints::FiscalNotes::markEmitted(const QString& noteId) const
{
    // The group keeps no field for the bare prefix, so a change of it has to be made here as well
    // as in the header's fixed paths.
    return under(u"/v1/fiscal-notes"_s, noteId, u"emit"_s);
}

QString Endpoints::Quotes::byId(const QString& id) const
{
    return under(root, id);
}

QString Endpoints::PaymentValidations::buscarVuelto(const QString& id) const
{
    return under(vueltos, id, u"buscar"_s);
}

} // namespace talmir
