/*
 * Describes the card-terminal menu as data, cleans and validates what is typed into its fields,
 * and runs the chosen action. sitefMenu builds the sections, visibleMenuSections narrows them to
 * the place and the services at hand, and the field functions work from the format names that the
 * builders set. CardTerminalMenu::run then dispatches on the action's kind, its batch operation or
 * its key, so the strings in the menu and in the dispatcher have to change together. Its outcome
 * is an AgentResult, or an empty optional when a notice or another view has already told the
 * cashier.
 */
#include "payments/card_terminal_menu.h"

#include "core/money.h"
#include "core/notices.h"
#include "data/terminal_charges_repository.h"
#include "data/till_values.h"
#include "db/database.h"
#include "payments/card_batches.h"
#include "payments/card_journal_reads.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "payments/pinpad_diagnosis.h"
#include "platform/clock.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcMenu, "talmir.payments.menu")

namespace {

// A section that lists these three needs just one of them to be shown; its actions are then
// filtered by their own servicio.
const QStringList kValidationServices { payment_service::validarPagoMovil, payment_service::validarTransferencia,
    payment_service::vueltoPagoMovil };

QList<MenuOption> banks()
{
    QList<MenuOption> options;
    for (const BankOption& bank : bankOptions())
        options << MenuOption { bank.label, bank.value, false };
    return options;
}

// The "monto" format ties the field to the amount branches of sanitiseFieldInput and
// validateMenuField. Without a minimum, zero and negative amounts are still refused there.
MenuField amountField(const QString& hint, std::optional<double> minimum = std::nullopt)
{
    MenuField field { u"monto"_s, u"amount"_s, u"Monto en Bs"_s, hint, u"monto"_s };
    field.montoMinimo = minimum;
    return field;
}

// min and max count digits and have an effect only with the "digitos" format, where validation
// falls back to 1 and 20. The other formats carry their own fixed lengths.
MenuField textField(const QString& key, const QString& label, const QString& formato, const QString& hint,
    std::optional<int> min = std::nullopt, std::optional<int> max = std::nullopt)
{
    MenuField field { key, u"text"_s, label, hint, formato };
    field.largoMin = min;
    field.largoMax = max;
    return field;
}

// initial is the value of an option, not its label: "1" preselects "1 · Débito".
MenuField selectField(const QString& key, const QString& label, const QString& hint, QList<MenuOption> options,
    const QString& initial = {})
{
    MenuField field { key, u"select"_s, label, hint };
    field.options = std::move(options);
    field.initial = initial;
    return field;
}

MenuField bankField(const QString& key, const QString& label, const QString& hint)
{
    MenuField field { key, u"select"_s, label, hint };
    // The function is stored, not called, so the bank list is built when the options are asked for
    // and not while the menu is put together.
    field.loadOptions = banks;
    return field;
}

// despuesDe is the key of another date field whose value is the earliest date allowed here. Even
// an optional date starts on today, so it is empty only once someone clears it.
MenuField dateField(
    const QString& key, const QString& label, const QString& hint, bool optional = false, const QString& despuesDe = {})
{
    MenuField field { key, u"date"_s, label, hint };
    field.initialToday = true;
    field.noFutura = true;
    field.optional = optional;
    field.despuesDe = despuesDe;
    return field;
}

MenuField facturaField(const QString& hint)
{
    MenuField field = textField(u"factura"_s, u"Número de factura"_s, u"factura"_s, hint);
    field.optional = true;
    return field;
}

// runSale and runVoid read this value back: "2" means credit and anything else means debit.
MenuField tarjetaField()
{
    return selectField(
        u"tarjeta"_s, u"Tarjeta"_s, {}, { { u"1 · Débito"_s, u"1"_s }, { u"2 · Crédito"_s, u"2"_s } }, u"1"_s);
}

MenuAction action(const QString& key, const QString& label, const QString& hint, bool danger = false)
{
    MenuAction a;
    a.key = key;
    a.label = label;
    a.hint = hint;
    a.danger = danger;
    return a;
}

MenuAction batchAction(const QString& key, const QString& label, const QString& hint, MenuBatchOp op)
{
    // Closing a batch is what makes the action dangerous, so op.close doubles as the danger flag
    // and a plain reading is never marked.
    MenuAction a = action(key, label, hint, op.close);
    a.batchOp = op;
    return a;
}

// For results made here rather than by the terminal: raw is a JSON null, and a refusal gets the
// terminalError outcome whatever its reason, an unsupported operation included.
AgentResult plainResult(bool approved, const QString& message, const std::optional<QString>& voucher = std::nullopt)
{
    AgentResult result;
    result.approved = approved;
    result.outcome = approved ? agent_outcome::approved : agent_outcome::terminalError;
    result.message = message;
    result.voucher = voucher;
    result.raw = QJsonValue(QJsonValue::Null);
    return result;
}

// An empty text passes, so the caller has to check the length itself, as validateMenuField does.
bool isDigits(const QString& text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Drops the unwanted characters and closes the gap, keeping the order: "12a3" filtered with digit
// gives "123".
QString keepOnly(const QString& text, const std::function<bool(QChar)>& keep)
{
    QString kept;
    for (const QChar c : text) {
        if (keep(c))
            kept += c;
    }
    return kept;
}

// Compares with the ASCII range because QChar::isDigit would also accept the digits of other
// scripts.
bool digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "2026-01-05 14:03:09" (UTC, as the journal stores it) in the PC's local time.
QString localMoment(const QString& stored)
{
    QDateTime moment = QDateTime::fromString(stored, u"yyyy-MM-dd HH:mm:ss"_s);
    if (!moment.isValid())
        moment = QDateTime::fromString(stored, Qt::ISODateWithMs);
    // A moment in neither format is shown as stored, so the entry does not lose its date.
    if (!moment.isValid())
        return stored;
    // fromString takes the text as local time. setTimeZone relabels it as UTC without moving the
    // clock, and toLocalTime then does the shift: a stored 14:03:09 reads 10:03:09 on a PC at
    // UTC-4. Without the relabelling the UTC hour would be printed as if it were local.
    moment.setTimeZone(QTimeZone::utc());
    return moment.toLocalTime().toString(u"d/M/yyyy, h:mm:ss"_s);
}

// One line of facts with the voucher below it. The reference and the last four digits are left out
// when empty, so the line has no blank slots.
QString journalEntry(const data::TerminalChargeRow& row)
{
    QStringList parts { localMoment(row.createdAt), u"Bs "_s + toFixedText(row.amountBs, 2), row.status };
    if (!row.reference.isEmpty())
        parts << u"N "_s + row.reference;
    if (!row.cardLast4.isEmpty())
        parts << u"***"_s + row.cardLast4;
    return parts.join(u"  -  "_s) + u"\n"_s + (row.voucher.isEmpty() ? u"(sin comprobante guardado)"_s : row.voucher);
}

// The newest comes first, with rowid settling equal created_at values. chargeWithReference takes
// the first row that fits, so this order decides which charge is voided.
const QString kChargesWithReference = QStringLiteral(
    "SELECT id, provider, status FROM terminal_charges WHERE reference = ? ORDER BY created_at DESC, rowid DESC");

// The journal's charge of this provider with that operation number that may still be voided: its id.
std::optional<QString> chargeWithReference(db::Database& db, const QString& provider, const QString& reference)
{
    // An empty number identifies no operation, and the query could otherwise match rows stored
    // without a reference.
    if (reference.isEmpty())
        return std::nullopt;
    // An operation number can appear on several rows. If the newest is already voided and an older
    // one is approved, the loop passes over the first and returns the id of the second.
    for (const auto& row : db.select(kChargesWithReference, { reference })) {
        const QString status = data::textOf(row.value(u"status"_s));
        if (data::textOf(row.value(u"provider"_s)).compare(provider, Qt::CaseInsensitive) == 0
            && status != charge_status::voided && status != charge_status::failed)
            return data::textOf(row.value(u"id"_s));
    }
    return std::nullopt;
}

QString amountText(double amountBs)
{
    return u"Bs "_s + toFixedText(amountBs, 2);
}

} // namespace

// Actions with neither a kind nor a batch operation are recognised by their key in runOther. Field
// keys matter just as much, since the run methods look the typed values up by them.
QList<MenuSection> sitefMenu()
{
    const QStringList pinpad { payment_service::pinpad };

    MenuAction venta = action(u"venta"_s, u"Venta Transacción PinPad"_s,
        u"Cobro directo en el pinpad, sin factura. Para certificar y para probar el equipo."_s, true);
    venta.kind = u"sale"_s;
    // runSale reads these keys. If one were renamed here alone, its lookup would come back empty,
    // which turns the amount into 0 and the card into debit without any error.
    venta.fields = { amountField(u"El equipo no acepta menos de Bs 10."_s, 10.0),
        textField(u"cedula"_s, u"Cédula del titular"_s, u"digitos"_s,
            u"Sólo los números. El banco la contrasta con el tarjetahabiente."_s, 5, 10),
        tarjetaField(),
        selectField(u"cuenta"_s, u"Cuenta"_s, u"Sólo aplica a débito."_s,
            { { u"1 · Corriente"_s, u"1"_s }, { u"2 · Ahorro"_s, u"2"_s }, { u"3 · Especial"_s, u"3"_s } }, u"1"_s) };

    MenuAction anulacion
        = action(u"anulacion"_s, u"Anulación"_s, u"Reversión de una transacción del lote abierto."_s, true);
    // Here the amount has no minimum, unlike the sale: it must repeat what was charged. runVoid
    // looks the journal's row up by "doc".
    anulacion.fields
        = { textField(u"doc"_s, u"Nº de operación"_s, u"digitos"_s, u"El que imprime el voucher."_s, 1, 12),
              amountField(u"Exacto: el equipo lo contrasta."_s), tarjetaField() };

    // The charge journal's work list, from the counter too: a sale held back by an unanswered charge is
    // settled here without waiting for the till to start again.
    MenuAction sinRespaldo = action(u"sin-respaldo"_s, u"Cobros con tarjeta sin respaldo"_s,
        u"Lo que se cobró sin venta, lo que quedó sin respuesta y lo devuelto sin devolución: se resuelve uno por uno."_s);
    // This kind runs nothing on the terminal: run hands over to the openUnbackedCharges callback.
    sinRespaldo.kind = u"unbacked"_s;

    MenuAction ultimas = action(u"ultimas3"_s, u"Consulta de las últimas 3 transacciones"_s,
        u"Del diario del POS: la API no expone esta consulta (se probaron los opmenu 4, 7-10 y 13-15)."_s);
    // Answered by lastTransactions from the local journal, so it works without asking the pinpad.
    ultimas.kind = u"lastTx"_s;

    const QString forcedHint = u"Último recurso: cierra dejando transacciones sin confirmar con el adquirente."_s;

    const QString validationHint = u"Consulta a SiTef con estos datos. Queda en el registro; no entra a tesorería."_s;
    const MenuField paymentAmount = amountField(u"En bolívares, con coma o punto para los céntimos (amount)."_s);
    const MenuField origen = bankField(u"origen"_s, u"Banco de quien pagó"_s, u"origenbank"_s);
    const MenuField receptor
        = bankField(u"receptor"_s, u"Banco que recibe"_s, u"El de la cuenta del comercio (receivingbank)."_s);
    const MenuField fecha = dateField(u"fecha"_s, u"Fecha del pago"_s, u"trxdate"_s);

    MenuAction pagoMovil = action(u"validar-pago-movil"_s, u"Validar Pago Móvil"_s, validationHint);
    // With servicio set, the action disappears when the till lacks this service, even if its
    // section stays.
    pagoMovil.servicio = payment_service::validarPagoMovil;
    // The reference needs 8 to 12 digits: "1234567" is refused and "12345678" passes.
    pagoMovil.fields = { paymentAmount,
        textField(u"telefono"_s, u"Teléfono de quien pagó"_s, u"telefono"_s,
            u"Desde donde pagó: 11 dígitos, 04… (debitphone)."_s),
        origen, receptor,
        textField(u"referencia"_s, u"Referencia"_s, u"digitos"_s,
            u"Al menos los últimos ocho dígitos (paymentreference)."_s, 8, 12),
        fecha, facturaField(u"Opcional: letras, números y guiones (invoicenumber)."_s) };

    MenuAction transferencia = action(u"validar-transferencia"_s, u"Validar Transferencia"_s, validationHint);
    transferencia.servicio = payment_service::validarTransferencia;
    transferencia.fields = { paymentAmount,
        textField(u"documento"_s, u"Cédula o RIF de quien pagó"_s, u"documento"_s,
            u"Letra y números, sin puntos ni guiones: V12345678 (origendni)."_s),
        origen, receptor,
        textField(u"referencia"_s, u"Referencia"_s, u"digitos"_s,
            u"La referencia completa del comprobante: con una parte, SiTef no la valida (paymentreference)."_s, 8, 12),
        fecha };

    MenuAction vuelto = action(u"vuelto"_s, u"Vuelto por Pago Móvil"_s,
        u"Saca dinero de la cuenta del comercio en el banco indicado. No se repite: si no se confirma, se busca en el "
        "reporte."_s,
        true);
    vuelto.servicio = payment_service::vueltoPagoMovil;
    vuelto.fields = { paymentAmount,
        textField(
            u"telefono"_s, u"Teléfono del cliente"_s, u"telefono"_s, u"11 dígitos, 04… (destinationmobilenumber)."_s),
        textField(u"documento"_s, u"Cédula del cliente"_s, u"documento"_s,
            u"Letra y números, sin puntos ni guiones: V12345678 (destinationid)."_s),
        bankField(u"banco"_s, u"Banco del cliente"_s, u"destinationbank"_s),
        bankField(
            u"emisor"_s, u"Banco de donde sale"_s, u"El de la cuenta del comercio de donde sale (issuingbank)."_s),
        facturaField(u"Opcional: vacío, lo genera el sistema. No se repite (invoicenumber)."_s) };

    MenuAction revisar = action(u"revisar-vueltos"_s, u"Revisar vueltos sin confirmar"_s,
        u"Busca en el reporte de SiTef los vueltos que no se confirmaron."_s);
    // Uses the same service as the vuelto itself, so the two actions appear and disappear
    // together.
    revisar.servicio = payment_service::vueltoPagoMovil;

    // Shared by both reports. "desde" is required; "hasta" may be left empty, and when filled it
    // cannot come before "desde".
    const QList<MenuField> range { dateField(u"desde"_s, u"Desde"_s, {}),
        dateField(u"hasta"_s, u"Hasta"_s, {}, true, u"desde"_s) };
    MenuAction totales = action(
        u"reporte-totales"_s, u"Reporte Total"_s, u"Totales por banco. Es de la SEDE: incluye todas sus cajas."_s);
    totales.fields = range;
    MenuAction detallado = action(
        u"reporte-detallado"_s, u"Reporte Detallado"_s, u"Cada operación, con su referencia y su resultado."_s);
    detallado.fields = range;
    MenuAction cierreBanco = action(u"cierre-banco"_s, u"Cierre por Banco"_s,
        u"Cierra el lote del día de un banco. Repetirlo contesta «LOTE VACIO»."_s, true);
    cierreBanco.fields = { bankField(u"banco"_s, u"Banco a cerrar"_s, u"acquirer"_s) };

    using A = Acquirer;
    // The batch braces read acquirer, close, forced. "consulta-lote", "total-platco" and
    // "detalle-platco" carry the same operation and differ only in their texts. A new section
    // needs one of the places that visibleMenuSections knows, or it will never be shown.
    return {
        { u"Transaccionales"_s, pinpad, u"mostrador"_s,
            { venta, anulacion,
                action(u"reimpresion"_s, u"Reimpresión de Factura / Voucher"_s, u"Duplicado del último comprobante."_s),
                sinRespaldo } },
        { u"Pruebas de Conexión"_s, pinpad, u"ambos"_s,
            { action(u"comunicacion"_s, u"Pruebas de comunicación"_s,
                u"Le pregunta al equipo por la opción 1 del menú: responde SITEF ACTIVO."_s) } },
        { u"Instalación del equipo"_s, pinpad, u"instalacion"_s,
            { action(u"detectar-puerto"_s, u"Detectar el puerto del pinpad"_s,
                  u"Dónde está conectado el pinpad y dónde lo busca SiTef. No cambia nada."_s),
                action(u"corregir-puerto"_s, u"Corregir el puerto del pinpad"_s,
                    u"Le pone a SiTef el puerto donde está el pinpad y reinicia el programa de SiTef. No la use con un "
                    "cobro en curso."_s,
                    true) } },
        { u"Consultas y Reportes"_s, pinpad, u"mostrador"_s,
            { ultimas,
                batchAction(u"consulta-lote"_s, u"Consulta de Lote"_s, u"Totales del lote abierto, sin cerrarlo."_s,
                    { A::Platco }),
                batchAction(u"total-platco"_s, u"Reporte Total — Platco"_s, {}, { A::Platco }),
                batchAction(u"total-consorcio"_s, u"Reporte Total — Consorcio"_s, {}, { A::Consorcio }),
                batchAction(u"detalle-platco"_s, u"Reporte Detallado — Platco"_s,
                    u"La API no separa detalle de totales: devuelve el reporte de Platco."_s, { A::Platco }),
                batchAction(u"detalle-consorcio"_s, u"Reporte Detallado — Consorcio"_s,
                    u"La API no separa detalle de totales: devuelve el reporte de Consorcio."_s, { A::Consorcio }) } },
        { u"Cierres y Liquidaciones"_s, pinpad, u"mostrador"_s,
            { batchAction(u"cierre-platco"_s, u"Cierre de Lote — Platco"_s,
                  u"Después del cierre, los cobros de ese lote ya no se anulan."_s, { A::Platco, true }),
                batchAction(u"cierre-consorcio"_s, u"Cierre de Lote — Consorcio"_s, {}, { A::Consorcio, true }),
                batchAction(u"forzado-platco"_s, u"Cierre Forzado — Platco"_s, forcedHint, { A::Platco, true, true }),
                batchAction(u"forzado-consorcio"_s, u"Cierre Forzado — Consorcio"_s, forcedHint,
                    { A::Consorcio, true, true }) } },
        { u"Pago Móvil y Transferencias"_s, kValidationServices, u"mostrador"_s,
            { pagoMovil, transferencia, vuelto,
                action(u"sin-usar"_s, u"Pagos validados sin usar"_s, u"Lo que esta caja validó y ninguna venta usó."_s),
                revisar } },
        { u"Pruebas de Conexión — Pagos"_s, kValidationServices, u"mostrador"_s,
            { action(u"comunicacion-pagos"_s, u"Prueba de comunicación"_s,
                u"Consulta el reporte del día con el usuario, la clave, la SEDE y el código de caja. No consume "
                "nada."_s) } },
        { u"Reportes y Cierres — Pagos"_s, kValidationServices, u"mostrador"_s, { totales, detallado, cierreBanco } },
    };
}

// Filters by place, then by section service, then action by action. With only validarPagoMovil
// available, the counter's payments section keeps "validar-pago-movil" and "sin-usar", which asks
// for no service, and loses the transfer and both vuelto actions.
QList<MenuSection> visibleMenuSections(const QList<MenuSection>& menu, bool instalacion, const QStringList& servicios)
{
    const QString here = instalacion ? u"instalacion"_s : u"mostrador"_s;
    QList<MenuSection> shown;
    for (const MenuSection& section : menu) {
        // A section without a place belongs to the counter.
        const QString donde = section.donde.isEmpty() ? u"mostrador"_s : section.donde;
        if (donde != u"ambos"_s && donde != here)
            continue;
        // An empty list asks for nothing and is shown; otherwise one available service is enough.
        const bool serviced = section.servicios.isEmpty()
            || std::any_of(section.servicios.cbegin(), section.servicios.cend(),
                [&](const QString& s) { return servicios.contains(s); });
        if (!serviced)
            continue;
        // The copy keeps the section's other data while its actions are added back one by one,
        // leaving the menu passed in untouched.
        MenuSection kept = section;
        kept.actions.clear();
        for (const MenuAction& a : section.actions) {
            if (a.servicio.isEmpty() || servicios.contains(a.servicio))
                kept.actions << a;
        }
        // Losing all its actions removes the section too, so no bare title is left on screen.
        if (!kept.actions.isEmpty())
            shown << kept;
    }
    return shown;
}

// Only trims the text towards its format; whether it is complete or acceptable is for
// validateMenuField to say. Fields without one of these formats, such as dates and selects, pass
// through unchanged.
QString sanitiseFieldInput(const MenuField& field, const QString& typed)
{
    if (field.formato == u"monto"_s) {
        const QString kept = keepOnly(typed, [](QChar c) { return digit(c) || c == u'.' || c == u','; });
        // The first point or comma is the decimal separator and later ones are dropped: "12,3.45"
        // splits into "12" and "3.45", whose digits are cut to two, giving "12,34".
        const qsizetype separator = kept.indexOf(QRegularExpression(u"[.,]"_s));
        if (separator < 0)
            return kept.left(12);
        const QString decimals = keepOnly(kept.mid(separator + 1), digit).left(2);
        // The separator stays as typed, so the text does not change under the cashier's hands;
        // menuAmount and validateMenuField turn a comma into a point later. A separator with
        // nothing after it is kept, or decimals could never be typed.
        return kept.left(separator).left(12) + kept.at(separator) + decimals;
    }
    // The fallback of 20 is the one validateMenuField uses; the two should move together.
    if (field.formato == u"digitos"_s)
        return keepOnly(typed, digit).left(field.largoMax.value_or(20));
    if (field.formato == u"telefono"_s)
        return keepOnly(typed, digit).left(11);
    if (field.formato == u"documento"_s) {
        // Upper case comes first because the filter knows only capital letters; a lower-case "v"
        // would otherwise be lost.
        const QString upper = typed.toUpper();
        const QString kept = keepOnly(upper, [](QChar c) { return digit(c) || u"VEJGP"_s.contains(c); });
        // A letter survives only in front: "v-12.345.678" becomes "V12345678". The cut at 11
        // leaves room for the letter and ten digits, the longest that validation accepts.
        if (!kept.isEmpty() && !digit(kept.at(0)))
            return (kept.at(0) + keepOnly(kept.mid(1), digit)).left(11);
        // Text that starts with a digit loses any letter further on: "12V3" gives "123".
        return keepOnly(kept, digit).left(10);
    }
    if (field.formato == u"factura"_s) {
        // Letters are limited to A to Z after upper-casing, so accented ones are dropped, and the
        // result stops at 20 characters.
        return keepOnly(typed.toUpper(), [](QChar c) {
            return digit(c) || (c >= u'A' && c <= u'Z') || c == u'-';
        }).left(20);
    }
    return typed;
}

// Unreadable text gives 0.0 instead of an error; the message for it comes from validateMenuField,
// which converts in the same way.
double menuAmount(const QString& typed)
{
    QString text = typed.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// Returns nullopt when the value is good and otherwise the message to show. values holds the other
// fields, needed to compare two dates, and today comes from the caller so that the check does not
// read a clock.
std::optional<QString> validateMenuField(
    const MenuField& field, const QString& raw, const MenuValues& values, const QDate& today)
{
    const QString value = raw.trimmed();
    const QString quoted = u"«"_s + field.label + u"»"_s;
    // Blank is settled before any format, so an optional field may be empty whatever its format
    // demands.
    if (value.isEmpty()) {
        if (field.optional)
            return std::nullopt;
        return u"Falta «"_s + field.label + u"»."_s;
    }
    if (field.formato == u"monto"_s) {
        QString text = value;
        text.replace(u',', u'.');
        bool ok = false;
        const double amount = text.toDouble(&ok);
        if (!ok || !std::isfinite(amount) || amount <= 0)
            return quoted + u" tiene que ser mayor que cero."_s;
        // The minimum itself is allowed: with 10, an amount of 10 passes and 9.99 does not.
        if (field.montoMinimo && amount < *field.montoMinimo)
            return quoted + u" no puede ser menos de Bs "_s + QString::number(*field.montoMinimo) + u"."_s;
        return std::nullopt;
    }
    if (field.formato == u"digitos"_s) {
        const int min = field.largoMin.value_or(1);
        const int max = field.largoMax.value_or(20);
        if (!isDigits(value) || value.size() < min || value.size() > max) {
            // With equal limits the message gives a single number instead of a range from a number
            // to itself.
            if (min == max)
                return quoted + u" son %1 dígitos."_s.arg(min);
            return quoted + u" son entre %1 y %2 dígitos."_s.arg(min).arg(max);
        }
        return std::nullopt;
    }
    if (field.formato == u"telefono"_s) {
        // "04" and nine more digits make the 11 that the message and sanitiseFieldInput speak of.
        static const QRegularExpression phone(u"^04\\d{9}$"_s);
        if (!phone.match(value).hasMatch())
            return quoted + u" son 11 dígitos y empieza por 04 (ej. 04141234567)."_s;
        return std::nullopt;
    }
    if (field.formato == u"documento"_s) {
        // The letter is optional, so "12345678" passes like "V12345678". Lower case is refused
        // here, which sanitiseFieldInput avoids by upper-casing first.
        static const QRegularExpression document(u"^[VEJGP]?\\d{5,10}$"_s);
        if (!document.match(value).hasMatch())
            return quoted + u" es una letra (V, E, J, G o P) y de 5 a 10 dígitos, sin puntos ni guiones."_s;
        return std::nullopt;
    }
    // dateField sets no format, so dates get past the branches above and are recognised by their
    // kind.
    if (field.kind == u"date"_s) {
        static const QRegularExpression shape(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
        const QDate date = QDate::fromString(value, Qt::ISODate);
        // Both tests are needed: the pattern fixes the layout, while isValid refuses days that do
        // not exist, such as 2026-02-30.
        if (!shape.match(value).hasMatch() || !date.isValid())
            return quoted + u" no es una fecha."_s;
        if (field.noFutura && date > today)
            return quoted + u" no puede ser del futuro."_s;
        if (!field.despuesDe.isEmpty()) {
            // The other date limits this one only if it can be read; a missing or malformed one is
            // reported on its own field. The same day is allowed, so a range of one day works.
            const QDate before = QDate::fromString(values.value(field.despuesDe).trimmed(), Qt::ISODate);
            if (before.isValid() && date < before)
                return quoted + u" no puede ser antes de la fecha de inicio."_s;
        }
        return std::nullopt;
    }
    // Selects and texts without a known format only have to be filled in.
    return std::nullopt;
}

QString initialFieldValue(const MenuField& field, const QDate& today)
{
    // Today wins over a fixed initial value, and ISO is the layout that validateMenuField expects
    // back.
    if (field.initialToday)
        return today.toString(Qt::ISODate);
    return field.initial;
}

CardTerminalMenu::CardTerminalMenu(CardTerminalMenuContext context, QString provider)
    : m_context(std::move(context))
    , m_provider(std::move(provider))
{ }

// Gives the whole seconds since local midnight, from 0 to 86399: 14:03:09 is 50400 + 180 + 9 =
// 50589. A menu sale has no invoice of its own to take a number from.
QString CardTerminalMenu::saleInvoiceNumber() const
{
    const QTime local = m_context.deps.clock.now().toLocalTime().time();
    return QString::number(local.msecsSinceStartOfDay() / 1000);
}

// The action and the values come by value so that the coroutine owns them across its suspensions;
// the menu object itself must outlive the task. Kind is tested first, then the batch operation,
// and what remains goes to runOther by key.
QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::run(MenuAction action, MenuValues values)
{
    try {
        if (action.kind == u"sale"_s)
            co_return co_await runSale(values);
        if (action.kind == u"lastTx"_s)
            co_return lastTransactions();
        if (action.kind == u"unbacked"_s) {
            // The callback is optional, and a host that does not set it gets a refusal to show
            // instead of a call on an empty function.
            if (!m_context.openUnbackedCharges)
                co_return plainResult(false, u"La lista de cobros sin respaldo no se abre desde este menú."_s);
            m_context.openUnbackedCharges();
            co_return std::nullopt;
        }
        if (action.batchOp) {
            const MenuBatchOp op = *action.batchOp;
            co_return co_await runBatch(op);
        }
        co_return co_await runOther(action, values);
    } catch (const std::exception& error) {
        // Every path above answers results; this keeps a broken one from leaving the menu stuck.
        qCWarning(lcMenu) << "menu action" << action.key << "failed:" << error.what();
        m_context.notices.error(u"No se pudo completar «%1»."_s.arg(action.label), 10s);
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::runSale(MenuValues values)
{
    CardChargeInput input;
    input.provider = m_provider;
    input.methodCode = u"MENU_PUNTO_VENTA"_s;
    input.invoiceNumber = saleInvoiceNumber();
    input.amountBs = menuAmount(values.value(u"monto"_s));
    // Only "2" is credit. The account below works alike: "2" and "3" have their own names and
    // anything else, an empty value included, becomes "corriente".
    input.cardType = values.value(u"tarjeta"_s) == u"2"_s ? u"credito"_s : u"debito"_s;
    const QString cuenta = values.value(u"cuenta"_s);
    input.accountType = cuenta == u"2"_s ? u"ahorro"_s : cuenta == u"3"_s ? u"especial"_s : u"corriente"_s;
    input.customerDoc = values.value(u"cedula"_s).trimmed();
    const CardChargeResult charged = co_await chargeCard(m_context.deps, input);
    // Even an approved charge raises a warning, since no sale stands behind it and it has to be
    // voided later. A refused one shows the terminal's own message.
    if (charged.result.approved) {
        m_context.notices.warning(
            u"Cobrado desde el menú, sin factura que lo respalde. Queda en «Cobros con tarjeta sin respaldo», que la "
            "caja muestra al iniciar, para que lo anule cuando termine la prueba."_s,
            14s);
    } else {
        m_context.notices.error(charged.result.message, 10s);
    }
    co_return charged.result;
}

std::optional<AgentResult> CardTerminalMenu::lastTransactions()
{
    QList<data::TerminalChargeRow> rows;
    try {
        rows = data::listRecentTerminalCharges(m_context.deps.db, 3);
    } catch (const std::exception& error) {
        qCWarning(lcMenu) << "recent charges not read:" << error.what();
    }
    if (rows.isEmpty()) {
        m_context.notices.info(u"Todavia no hay transacciones registradas en este equipo."_s);
        return std::nullopt;
    }
    QStringList entries;
    for (const data::TerminalChargeRow& row : rows)
        entries << journalEntry(row);
    // The entries travel as the voucher text, separated by a line of 38 hyphens, so they are shown
    // like any other result. The count in the message is that of the rows read, which may be under
    // three.
    return plainResult(true, u"Ultimas %1 operaciones, del diario del POS."_s.arg(rows.size()),
        entries.join(u"\n"_s + QString(38, u'-') + u"\n"_s));
}

// Passes the provider's open groups in the journal along with the request, as input.system. If
// they cannot be read, the failure is logged and the operation goes on with an empty list.
QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::runBatch(MenuBatchOp op)
{
    QList<data::OpenBatchGroup> groups;
    try {
        groups = groupsOfProvider(data::listOpenBatchGroups(m_context.deps.db), m_provider);
    } catch (const std::exception& error) {
        qCWarning(lcMenu) << "open batches not read:" << error.what();
    }
    BatchOperationInput input;
    input.provider = m_provider;
    input.acquirer = op.acquirer;
    input.system = groups;
    input.forced = op.forced;
    AgentResult result;
    // op.close alone chooses between closing and reading; forced travels in the input either way.
    if (op.close)
        result = co_await closeTerminalBatch(m_context.deps, input);
    else
        result = co_await readTerminalBatch(m_context.deps, input);
    if (!result.approved)
        m_context.notices.error(result.message, 10s);
    co_return result;
}

// Returns an authorization only when it is complete. A missing callback, a failed prompt, a wrong
// PIN, a lack of permission and an answer without a user all end as nullopt, which callers treat
// as a cancellation.
QCoro::Task<std::optional<data::SupervisorAuthorization>> CardTerminalMenu::authorize(PinRequest request)
{
    if (!m_context.supervisorPin)
        co_return std::nullopt;
    std::optional<data::SupervisorAuthorization> answer;
    try {
        answer = co_await m_context.supervisorPin(request);
    } catch (const std::exception& error) {
        qCWarning(lcMenu) << "supervisor PIN failed:" << error.what();
    }
    // The user id is required because runVuelto passes it on as the person who authorized the
    // money.
    if (!answer || !answer->valid || answer->insufficientPermission || answer->userId.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

// A void gives money back: the same supervisor's PIN as at checkout, and the journal's row, when the charge is
// there, is marked voided and its voucher printed as checkout does.
QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::runVoid(MenuValues values)
{
    const QString reference = values.value(u"doc"_s).trimmed();
    const double amount = menuAmount(values.value(u"monto"_s));
    const PinRequest request { u"anular el cobro con tarjeta Nº %1 de %2"_s.arg(reference, amountText(amount)),
        u"pos.void"_s };
    // Asked before the journal is read or the terminal is called, so a cancelled PIN leaves
    // everything as it was.
    const auto authorization = co_await authorize(request);
    if (!authorization) {
        m_context.notices.info(u"Anulación cancelada: necesita la clave de un encargado."_s, 8s);
        co_return std::nullopt;
    }

    // Stays empty both when no row fits and when the read fails; either way the void goes on
    // straight to the terminal, without a journal row to update.
    std::optional<QString> chargeId;
    try {
        chargeId = chargeWithReference(m_context.deps.db, m_provider, reference);
    } catch (const std::exception& error) {
        qCWarning(lcMenu) << "charge of the void not read:" << error.what();
    }
    const QString cardType = values.value(u"tarjeta"_s) == u"2"_s ? u"credito"_s : u"debito"_s;
    AgentResult result;
    // With a row, voidCardCharge gets its id along with the terminal's data. Without one, the
    // provider is called directly.
    if (chargeId) {
        CardVoidInput input;
        input.provider = m_provider;
        input.amountBs = amount;
        input.cardType = cardType;
        input.reference = reference;
        input.chargeId = *chargeId;
        result = co_await voidCardCharge(m_context.deps, input);
    } else {
        CardTerminalProvider* provider = m_context.deps.providers.find(m_provider);
        // The null test must come first: find may not know the provider, and offers would then be
        // called on nothing.
        if (!provider || !provider->offers(ProviderOperation::VoidSale)) {
            result = plainResult(false, u"Este punto de venta no permite anular desde el sistema."_s);
        } else {
            const AgentVoidInput input { amount, cardType, reference };
            result = co_await provider->voidSale(input);
        }
    }
    if (!result.approved)
        m_context.notices.error(result.message, 10s);
    co_return result;
}

QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::runVuelto(MenuValues values, QString cajeroId)
{
    std::optional<ChangeAuthorization> autorizacion;
    // Without the callback the PIN is required; only a callback that answers false lets the vuelto
    // go without one.
    const bool pidePin = !m_context.vueltoPidePin || m_context.vueltoPidePin();
    if (pidePin) {
        const double monto = menuAmount(values.value(u"monto"_s));
        const PinRequest request { u"mandar un vuelto por Pago Móvil de %1"_s.arg(amountText(monto)), u"pos.vuelto"_s };
        const auto authorization = co_await authorize(request);
        if (!authorization) {
            m_context.notices.info(u"Vuelto cancelado: necesita la clave de un encargado."_s, 8s);
            co_return std::nullopt;
        }
        // Remains empty when no PIN was asked for, which tells the validation service that nobody
        // authorized this vuelto.
        autorizacion = ChangeAuthorization { authorization->pin, authorization->userId };
    }
    // m_context.validation is not tested here: runOther calls this method only after checking it,
    // and a new caller would have to do the same.
    co_return co_await m_context.validation->mandarVueltoDesdeMenu(values, cajeroId, autorizacion);
}

QCoro::Task<std::optional<AgentResult>> CardTerminalMenu::runOther(MenuAction action, MenuValues values)
{
    const QString cajeroId = m_context.signedInUserId ? m_context.signedInUserId() : QString();
    // May be null, so each branch that uses it tests it before asking what it offers.
    CardTerminalProvider* provider = m_context.deps.providers.find(m_provider);
    std::optional<AgentResult> result;
    const QString& key = action.key;

    const QString quotedProvider = u"\""_s + m_provider + u"\""_s;
    // Returns at once because runVoid shows its own notice; going on to the end would show a
    // refusal twice.
    if (key == u"anulacion"_s) {
        co_return co_await runVoid(values);
    } else if (key == u"reimpresion"_s) {
        if (provider && provider->offers(ProviderOperation::Reprint))
            result = co_await provider->reprint();
        else
            result = plainResult(false,
                u"El punto de venta %1 no permite reimprimir el comprobante desde el sistema."_s.arg(quotedProvider));
    } else if (key == u"comunicacion"_s) {
        if (provider && provider->offers(ProviderOperation::CheckTerminal)) {
            const TerminalCheckResult check = co_await provider->checkTerminal();
            AgentResult checked = plainResult(check.connected, check.message);
            // plainResult leaves raw as null, so the terminal's own answer is put back here.
            checked.raw = check.raw;
            result = checked;
        } else {
            result = plainResult(false,
                u"El punto de venta %1 no permite probar la comunicación desde el sistema."_s.arg(quotedProvider));
        }
    } else if (key == u"detectar-puerto"_s || key == u"corregir-puerto"_s) {
        // Only some hosts supply the pinpad service; the others point the user to the station's
        // equipment screen.
        if (!m_context.pinpad) {
            result = plainResult(
                false, u"El puerto del pinpad se revisa desde los equipos de la estación (Ctrl+Alt+I)."_s);
        } else {
            try {
                if (key == u"detectar-puerto"_s)
                    result = co_await m_context.pinpad->detectPinpadPort();
                else
                    result = co_await m_context.pinpad->fixPinpadPort();
            } catch (const PinpadSituationError& error) {
                // Expected port problems become a normal refusal with their own text. Any other
                // exception goes up to run, which gives only its general message.
                result = plainResult(false, error.message());
            }
        }
    } else if (!m_context.validation) {
        // Tested after the terminal's keys, so those keep working on a till without payment
        // validation. From here on the service is known to exist.
        result = plainResult(false, u"Esta caja no tiene el servicio de validación de pagos."_s);
    } else {
        PaymentValidationMenu& menu = *m_context.validation;
        // Named arguments: GCC 12 may destroy a temporary inside a co_await expression twice.
        const QString pagoMovil = u"pago_movil"_s;
        const QString transferencia = u"transferencia"_s;
        if (key == u"validar-pago-movil"_s)
            result = co_await menu.validarDesdeMenu(pagoMovil, values, cajeroId);
        else if (key == u"validar-transferencia"_s)
            result = co_await menu.validarDesdeMenu(transferencia, values, cajeroId);
        else if (key == u"vuelto"_s) {
            const auto sent = co_await runVuelto(values, cajeroId);
            // A cancelled vuelto has already shown its notice, and it must leave here because the
            // end of the method dereferences the result.
            if (!sent)
                co_return std::nullopt;
            result = sent;
        } else if (key == u"sin-usar"_s)
            result = co_await menu.pagosValidadosSinUsar();
        else if (key == u"revisar-vueltos"_s)
            result = co_await menu.revisarVueltosSinConfirmar();
        else if (key == u"comunicacion-pagos"_s)
            result = co_await menu.probarConexionDePagos();
        else if (key == u"reporte-totales"_s)
            result = co_await menu.reporteDePagos(values, false);
        else if (key == u"reporte-detallado"_s)
            result = co_await menu.reporteDePagos(values, true);
        else if (key == u"cierre-banco"_s)
            result = co_await menu.cierrePorBanco(values, cajeroId);
        else
            result = plainResult(false, u"«%1» no es una operación de este punto de venta."_s.arg(action.label));
    }

    // Needs a result to be set by now: a new branch must either assign one or return first, as
    // "vuelto" does when it is cancelled. This is also the one place that shows refusals for the
    // branches above, so they should not raise their own.
    if (!result->approved)
        m_context.notices.error(result->message, 10s);
    co_return result;
}

} // namespace talmir::payments
