/*
 * Lays out the back-end's paths as string fields, filled when the object is built, beside const
 * methods that append values to a prefix. Groups that need just a collection and its items are
 * CrudPaths; the others are structs of their own, with whatever named actions and lookups they
 * need. Callers go through the one shared object, as in endpoints.prices.current or
 * endpoints.users.byId("7"), and get a path without a host. A group is a way to find a path and
 * says nothing sure about its prefix, since some hold paths from another branch of the API.
 */
#pragma once

#include <QString>

#include <optional>

namespace talmir {

// Every path of the back-end API, so that no caller spells one itself. Paths begin with "/v1/" and
// are appended to the client's base address. Parameters of the builders are percent-encoded as
// URI components wherever they stand, so that no value can change which path is called; a path
// parameter that is empty, "." or ".." is refused with a ChainedError "Solicitud inválida".
struct CrudPaths
{
    // Has no default: a CrudPaths made without a root would build "/7" for the id "7". Keep it
    // free of a trailing slash, since byId() adds the separator.
    QString root;
    // Computed from root on each call, with nothing cached. A refused id throws while the path is
    // being built, so the call belongs inside whatever handles the request's errors.
    QString byId(const QString& id) const;
};

struct Endpoints
{
    struct Auth
    {
        // QStringLiteral lays the text out at compile time, so filling the table does not allocate
        // memory for each path.
        QString login = QStringLiteral("/v1/auth/email/login");
        QString me = QStringLiteral("/v1/auth/me");
        QString refresh = QStringLiteral("/v1/auth/refresh");
        QString logout = QStringLiteral("/v1/auth/logout");
    } auth;

    struct Products
    {
        // Prefix of every builder in the group, directly or through barcodes() and ingredients(),
        // so a change here moves them all; search spells its path in full and has to be changed
        // beside it.
        QString root = QStringLiteral("/v1/products");
        QString byId(const QString& id) const;
        QString search = QStringLiteral("/v1/products/search");
        QString barcodes(const QString& productId) const;
        QString barcodeById(const QString& productId, const QString& barcodeId) const;
        QString ingredients(const QString& productId) const;
        QString ingredientById(const QString& productId, const QString& ingredientId) const;
        QString substitutes(const QString& productId) const;
    } products;

    struct Inventory
    {
        // Base of lotById() and quarantine(): "L1" gives "/v1/inventory/lots/L1/quarantine". The
        // stock paths lie beside it, not below it.
        QString lots = QStringLiteral("/v1/inventory/lots");
        QString lotById(const QString& id) const;
        QString quarantine(const QString& lotId) const;
        QString stock = QStringLiteral("/v1/inventory/stock");
        QString stockFefo = QStringLiteral("/v1/inventory/stock-fefo");
        QString stockFefoChanges = QStringLiteral("/v1/inventory/stock-fefo/changes");
        // Stands under "/v1/caja", unlike the rest of the group, so it does not follow a change of
        // the inventory prefix.
        QString ubicacionesDeLaCaja = QStringLiteral("/v1/caja/ubicaciones");
        QString adjustments = QStringLiteral("/v1/inventory/adjustments");
        QString kardex = QStringLiteral("/v1/inventory/kardex");
    } inventory;

    struct Purchases
    {
        // Orders and receipts are separate collections. The builders take plain strings and cannot
        // tell one kind of id from the other, so the caller must match the id to the method.
        QString orders = QStringLiteral("/v1/purchases/orders");
        QString orderById(const QString& id) const;
        QString approveOrder(const QString& orderId) const;
        QString receipts = QStringLiteral("/v1/purchases/receipts");
        QString receiptById(const QString& id) const;
    } purchases;

    // The braces are aggregate initialisation and fill root by position; a field declared ahead of
    // root in CrudPaths would take this text instead.
    CrudPaths claims { QStringLiteral("/v1/claims") };

    struct Consignments
    {
        // Entries and liquidations have a path per item as well as one for the collection; returns
        // has the collection's path alone.
        QString entries = QStringLiteral("/v1/consignments/entries");
        QString entryById(const QString& id) const;
        QString returns = QStringLiteral("/v1/consignments/returns");
        QString liquidations = QStringLiteral("/v1/consignments/liquidations");
        QString liquidationById(const QString& id) const;
        QString approveLiquidation(const QString& liquidationId) const;
    } consignments;

    CrudPaths brands { QStringLiteral("/v1/brands") };
    CrudPaths categories { QStringLiteral("/v1/categories") };

    struct ActiveIngredients
    {
        QString root = QStringLiteral("/v1/active-ingredients");
        QString byId(const QString& id) const;
        QString vademecumLookup = QStringLiteral("/v1/active-ingredients/vademecum-lookup");
        QString vademecumDetails = QStringLiteral("/v1/active-ingredients/vademecum-details");
        QString vademecumImport = QStringLiteral("/v1/active-ingredients/vademecum-import");
    } activeIngredients;

    CrudPaths suppliers { QStringLiteral("/v1/suppliers") };
    CrudPaths branches { QStringLiteral("/v1/branches") };

    // Inherits root and byId(), so endpoints.terminals.byId("t1") gives "/v1/terminals/t1". The
    // fixed paths with "me" carry no terminal id, so the path itself does not say which terminal
    // is meant.
    struct Terminals : CrudPaths
    {
        // root belongs to the base, which a field initialiser in this struct cannot set, so the
        // constructor passes it on.
        Terminals()
            : CrudPaths { QStringLiteral("/v1/terminals") }
        { }
        QString pair = QStringLiteral("/v1/terminals/pair");
        QString me = QStringLiteral("/v1/terminals/me");
        QString bindFiscalPrinter = QStringLiteral("/v1/terminals/me/fiscal-printer");
        QString fiscalIgtf = QStringLiteral("/v1/terminals/me/fiscal-igtf");
        QString equipo = QStringLiteral("/v1/terminals/me/equipo");
        // This path and the next two leave the "/v1/terminals" prefix although they are reached
        // through the terminals group; do not derive them from root.
        QString cashBills = QStringLiteral("/v1/cash-bills/sync");
        QString cashBillsFondo = QStringLiteral("/v1/cash-bills/fondo-pendiente");
        QString controlDeCaja = QStringLiteral("/v1/control-de-caja/sincronizar");
        // Has a root of its own and is not a CrudPaths: there is no byId(), and an entry is
        // reached through an action, as in "/v1/control-de-caja/bandeja/e1/tomar".
        struct Bandeja
        {
            QString root = QStringLiteral("/v1/control-de-caja/bandeja");
            QString tomar(const QString& entryId) const;
            QString recoger(const QString& entryId) const;
        } bandeja;
        struct LoteDelPunto
        {
            // Doubles as the base of resumen(), so editing it moves both paths: "7" gives
            // "/v1/control-de-caja/lote-del-punto/7".
            QString cerrar = QStringLiteral("/v1/control-de-caja/lote-del-punto");
            QString resumen(const QString& punto) const;
        } loteDelPunto;
        QString lastProvisional = QStringLiteral("/v1/terminals/me/last-provisional");
    } terminals;

    struct MaquinaFiscal
    {
        // notaEnFormato() extends this path; falla and reparada are siblings spelled out apart
        // from it.
        QString contingencia = QStringLiteral("/v1/caja/maquina-fiscal/contingencia");
        QString notaEnFormato(const QString& noteId) const;
        QString falla = QStringLiteral("/v1/caja/maquina-fiscal/falla");
        QString reparada = QStringLiteral("/v1/caja/maquina-fiscal/reparada");
    } maquinaFiscal;

    CrudPaths locations { QStringLiteral("/v1/locations") };
    CrudPaths users { QStringLiteral("/v1/users") };
    CrudPaths roles { QStringLiteral("/v1/roles") };

    struct Permissions
    {
        QString root = QStringLiteral("/v1/permissions");
    } permissions;

    struct Config
    {
        QString root = QStringLiteral("/v1/config");
    } config;

    struct Reservations
    {
        QString root = QStringLiteral("/v1/reservations");
        QString consume(const QString& reservationId) const;
        QString cancel(const QString& reservationId) const;
    } reservations;

    struct ExchangeRates
    {
        QString root = QStringLiteral("/v1/exchange-rates");
        QString latest = QStringLiteral("/v1/exchange-rates/latest");
        QString fetchBcv = QStringLiteral("/v1/exchange-rates/fetch-bcv");
        // A valid field name, because override is special to the compiler only in certain
        // positions, such as after a member function's parameter list.
        QString override = QStringLiteral("/v1/exchange-rates/override");
        QString feriadosBancarios = QStringLiteral("/v1/exchange-rates/feriados-bancarios");
    } exchangeRates;

    struct Imports
    {
        // The value is checked like an id. templateFor() puts it one level deeper, under
        // "/v1/imports/templates", and with no fields in the group both prefixes live in the
        // source file.
        QString run(const QString& p) const;
        QString templateFor(const QString& p) const; // the key "template"
    } imports;

    struct Prices
    {
        QString root = QStringLiteral("/v1/prices");
        QString byId(const QString& id) const;
        QString expire(const QString& priceId) const;
        QString current = QStringLiteral("/v1/prices/current");
        QString effective = QStringLiteral("/v1/prices/effective");
        QString resolverVarios = QStringLiteral("/v1/prices/resolver-varios");
    } prices;

    struct Promotions
    {
        QString root = QStringLiteral("/v1/promotions");
        QString byId(const QString& id) const;
        QString activate(const QString& promotionId) const;
        QString deactivate(const QString& promotionId) const;
        QString scopes(const QString& promotionId) const;
        // Needs both ids, since a scope's path lies below its promotion: "m1" and "s2" give
        // "/v1/promotions/m1/scopes/s2".
        QString scopeById(const QString& promotionId, const QString& scopeId) const;
        QString applicable = QStringLiteral("/v1/promotions/applicable");
    } promotions;

    struct Customers
    {
        QString root = QStringLiteral("/v1/customers");
        QString byId(const QString& id) const;
        QString byDocument(const QString& docType, const QString& document) const;
        QString clinicalProfile(const QString& customerId) const;
        QString restore(const QString& customerId) const;
    } customers;

    struct ClinicalConditions
    {
        QString root = QStringLiteral("/v1/clinical-conditions");
    } clinicalConditions;

    struct Prescriptions
    {
        QString root = QStringLiteral("/v1/prescriptions");
        QString byId(const QString& id) const;
        QString cancel(const QString& prescriptionId) const;
        QString dispense(const QString& prescriptionId) const;
        // Takes a customer's id, not a prescription's like the builders above, and puts it after
        // two fixed segments: "c1" gives "/v1/prescriptions/pending/by-customer/c1".
        QString pendingByCustomer(const QString& customerId) const;
    } prescriptions;

    struct Prescribers
    {
        QString root = QStringLiteral("/v1/prescribers");
    } prescribers;

    struct FiscalZReports
    {
        QString root = QStringLiteral("/v1/fiscal-z-reports");
        QString preZ = QStringLiteral("/v1/fiscal-z-reports/pre-z");
    } fiscalZReports;

    struct CashSessions
    {
        QString root = QStringLiteral("/v1/cash-sessions");
        QString byId(const QString& id) const;
        // open and current are complete paths that take no session id, while the methods around
        // them need one and throw when it is empty.
        QString open = QStringLiteral("/v1/cash-sessions/open");
        QString close(const QString& sessionId) const;
        QString current = QStringLiteral("/v1/cash-sessions/current");
        QString movements(const QString& sessionId) const;
        QString xReport(const QString& sessionId) const;
        QString zReport(const QString& sessionId) const;
    } cashSessions;

    struct AccountsReceivable
    {
        // The customer travels in the query string, not in the path.
        QString balance(const QString& customerId) const;
        QString posPayment = QStringLiteral("/v1/accounts-receivable/pos-payment");
    } accountsReceivable;

    QString errorLogs = QStringLiteral("/v1/error-logs");

    struct StoreCredit
    {
        // A complete path; voucher() does not extend it but starts from
        // "/v1/store-credit/voucher".
        QString balance = QStringLiteral("/v1/store-credit/balance");
        QString voucher(const QString& code) const;
    } storeCredit;

    struct Sales
    {
        // Base of every ticket builder below. The lookups put a fixed word such as "by-number"
        // before their values, which sets them apart from ticketById(). pendingFiscal and buscar
        // repeat the prefix in full and do not follow a change made here.
        QString tickets = QStringLiteral("/v1/sales/tickets");
        QString ticketById(const QString& id) const;
        QString lotesDeLaVenta(const QString& ticketId) const;
        // The terminal is a required path segment here, so an empty one throws; in the lookups by
        // branch it is an optional query value.
        QString ticketByNumber(const QString& terminalId, const QString& number) const;
        // These three add "?terminalId=" only when a terminal is given.
        QString ticketByProvisional(const QString& branchId, const QString& provisional,
            const std::optional<QString>& terminalId = std::nullopt) const;
        QString ticketByBranchNumber(const QString& branchId, const QString& number,
            const std::optional<QString>& terminalId = std::nullopt) const;
        QString ticketByFiscal(const QString& branchId, const QString& fiscalNumber,
            const std::optional<QString>& terminalId = std::nullopt) const;
        QString voidTicket(const QString& ticketId) const;
        QString porCaja(const QString& clientUuid) const;
        QString descartarDeLaCola(const QString& clientUuid) const;
        QString returns = QStringLiteral("/v1/sales/returns");
        QString payments = QStringLiteral("/v1/sales/payments");
        QString pendingFiscal = QStringLiteral("/v1/sales/tickets/pending-fiscal");
        QString buscar = QStringLiteral("/v1/sales/tickets/buscar");
        QString attachDocument(const QString& ticketId) const;
    } sales;

    struct FiscalNotes
    {
        QString pending = QStringLiteral("/v1/fiscal-notes/pending");
        QString markEmitted(const QString& noteId) const;
        QString debitPos = QStringLiteral("/v1/fiscal-notes/debit-pos");
    } fiscalNotes;

    struct Quotes
    {
        QString root = QStringLiteral("/v1/quotes");
        QString byId(const QString& id) const;
        QString sucursal = QStringLiteral("/v1/quotes/sucursal");
    } quotes;

    struct PaymentMethods
    {
        QString root = QStringLiteral("/v1/payment-methods");
    } paymentMethods;

    struct PaymentProviders
    {
        QString miCaja = QStringLiteral("/v1/payment-providers/mi-caja");
    } paymentProviders;

    struct PaymentValidations
    {
        QString validar = QStringLiteral("/v1/payment-validations/validar");
        QString sinUsar = QStringLiteral("/v1/payment-validations/sin-usar");
        // buscarVuelto() puts the id between this path and its ending: "v1" gives
        // "/v1/payment-validations/vueltos/v1/buscar".
        QString vueltos = QStringLiteral("/v1/payment-validations/vueltos");
        QString vueltosSinConfirmar = QStringLiteral("/v1/payment-validations/vueltos/sin-confirmar");
        QString buscarVuelto(const QString& id) const;
        QString prueba = QStringLiteral("/v1/payment-validations/prueba");
        QString reporte = QStringLiteral("/v1/payment-validations/reporte");
        QString cierre = QStringLiteral("/v1/payment-validations/cierre");
    } paymentValidations;

    struct BankAccounts
    {
        QString root = QStringLiteral("/v1/bank-accounts");
    } bankAccounts;

    // Shares the "/v1/auth" prefix with the auth group but spells it again, so a change of that
    // prefix has to be made in both.
    struct AuthPin
    {
        QString verifyPin = QStringLiteral("/v1/auth/verify-pin");
        QString supervisors = QStringLiteral("/v1/auth/supervisors");
        QString cashiers = QStringLiteral("/v1/auth/cashiers");
    } authPin;

    struct LostSales
    {
        QString record = QStringLiteral("/v1/lost-sales");
    } lostSales;
};

// The table, read-only.
extern const Endpoints endpoints;

// A parameter as one path segment or query value: percent-encoded as a URI component.
QString encodePathParameter(const QString& value);

} // namespace talmir
