/*
 * Turns an exception from a sync or request into a ServerProblem with Spanish texts for the person
 * at the till. classifyServerProblem() tries the causes in order: an answer from the server, a
 * slow server, no network, and finally a local fault for whatever remains. An HTTP answer is first
 * reduced by extractHttpFailure() to a status and message, which problemOf() maps to a text.
 * inactiveProblem() stands apart: it works from two flags and needs no error.
 */
#include "core/server_problem.h"

#include "core/backend_error.h"
#include "core/formatters.h"

#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir {

// Reached in two ways: from the active flags in inactiveProblem(), and from a 401 whose text
// mentions deactivation.
const ServerProblem CAJA_DESACTIVADA {
    u"caja-desactivada"_s,
    u"Esta caja está desactivada"_s,
    u"La desactivaron en el administrativo y así no puede sincronizar ni vender. Pida al administrador que la "
    u"reactive: Empresa → Estaciones de venta, «Mostrar desactivados», botón «Reactivar». Después pulse "
    u"«Reintentar»."_s,
    false,
};

const ServerProblem SUCURSAL_DESACTIVADA {
    u"sucursal-desactivada"_s,
    u"La sucursal de esta caja está desactivada"_s,
    u"Mientras la sucursal siga desactivada, sus cajas no venden. El administrativo no tiene cómo reactivarla: "
    u"llame a soporte técnico. Cuando esté activa, pulse «Reintentar»."_s,
    false,
};

const ServerProblem CAJA_SIN_RESOLVER {
    u"caja-sin-resolver"_s,
    u"La caja no termina de cargar"_s,
    u"No se pudo saber a qué caja y sucursal corresponde este equipo. Revise la conexión y pulse «Reintentar». "
    u"Si se repite, llame a soporte técnico: puede hacer falta volver a emparejar el equipo (en el "
    u"administrativo, Empresa → Estaciones de venta → la estación, «Generar código»)."_s,
    true,
};

// Shared by the 502, 503 and 504 answers and by errors that isServerSlow() recognises without any
// answer, so both read the same on screen.
const ServerProblem SERVIDOR_LENTO {
    u"servidor-lento"_s,
    u"El servidor no responde a tiempo"_s,
    u"Hay conexión, pero el servidor está tardando o reiniciándose. Espere un minuto y pulse «Reintentar»."_s,
    true,
};

namespace {

constexpr int causeLevels = 8;

// The client's own text for an answered failure, "Request failed with status code 403".
bool isGenericStatusText(const QString& message)
{
    // Built once and reused. The pattern isn't anchored, so a longer message that contains "status
    // code 403" anywhere counts as generic too.
    static const QRegularExpression pattern(u"status code\\s[0-9]+"_s, QRegularExpression::CaseInsensitiveOption);
    return pattern.match(message).hasMatch();
}

ServerProblem problemOf(const HttpFailure& failure)
{
    const auto status = failure.status;
    // Must precede the general case at the end, which would otherwise report these three as a
    // plain server error.
    if (status == 502 || status == 503 || status == 504)
        return SERVIDOR_LENTO;
    if (status == 401) {
        // The stem covers both "desactivada" and "desactivado". Both texts are searched because
        // mensaje may be the client's wording while the server's reason is only in crudo; the
        // space keeps a match from forming across the join.
        if ((failure.mensaje + u' ' + failure.crudo).contains(u"desactivad"_s, Qt::CaseInsensitive))
            return CAJA_DESACTIVADA;
        return {
            u"sin-autorizacion"_s,
            u"El servidor no reconoce la sesión"_s,
            u"La sesión venció o la caja perdió su emparejamiento. Cierre sesión y vuelva a entrar. Si se repite, "
            u"pida al administrador que revise la caja en Empresa → Estaciones de venta."_s,
            false,
        };
    }
    if (status == 403) {
        // With mensaje "Sucursal ajena" the text begins "El servidor no lo deja: Sucursal ajena."
        // and the advice follows. An empty message gets a sentence without the colon.
        const auto refusal = failure.mensaje.isEmpty() ? u"El servidor no lo deja."_s
                                                       : u"El servidor no lo deja: "_s + failure.mensaje + u'.';
        return {
            u"sin-permiso"_s,
            u"Sin permiso para sincronizar"_s,
            refusal
                + u" Pida al administrador que revise los permisos del usuario o la sucursal de la caja; con otro "
                  u"usuario, cierre sesión y entre con él."_s,
            false,
        };
    }
    // Any other status ends here. An empty message adds nothing, so the text doesn't start with a
    // stray stop.
    const auto said = failure.mensaje.isEmpty() ? QString() : failure.mensaje + u". "_s;
    return {
        u"servidor"_s,
        u"El servidor respondió con un error"_s,
        said
            + u"No es un problema de esta caja: pulse «Reintentar» en unos minutos y, si se repite, llame a soporte "
              u"técnico."_s,
        status >= 500,
    };
}

} // namespace

// Looks through the error and its causes for a BackendError that carries a response, and takes its
// status and texts. Without one the result is empty, which sends classifyServerProblem() on to its
// other tests.
std::optional<HttpFailure> extractHttpFailure(const std::exception& error)
{
    std::optional<HttpFailure> found;
    walkErrorChain(error, causeLevels, [&](const std::exception& level) {
        const auto* backend = dynamic_cast<const BackendError*>(&level);
        // Levels of another type, or without a response, are passed over by returning true; the
        // first usable one is stored and returns false.
        if (!backend || !backend->response())
            return true;
        const auto& response = *backend->response();
        // A body that isn't a JSON object yields an empty object here, and a missing or non-text
        // "message" leaves crudo empty.
        const auto bodyMessage = response.data.toObject().value(u"message"_s);
        HttpFailure failure;
        failure.status = response.status;
        failure.crudo = bodyMessage.isString() ? bodyMessage.toString() : QString();
        const auto own = backend->message();
        // "Request failed with status code 403" tells the user nothing, so the server's own text
        // replaces it, even when that is empty. A specific message is preferred to the body.
        if (isGenericStatusText(own))
            failure.mensaje = failure.crudo;
        else
            failure.mensaje = own.isEmpty() ? failure.crudo : own;
        // problemOf() adds its own stop after the message, so one already there would be doubled.
        failure.mensaje = withoutFinalStop(failure.mensaje);
        found = failure;
        return false;
    });
    return found;
}

ServerProblem classifyServerProblem(const std::exception& error)
{
    // An answer outranks the other tests: if the server replied, its status decides.
    if (const auto failure = extractHttpFailure(error))
        return problemOf(*failure);
    // Tested before the network check, so an error that satisfies both is shown as a slow server
    // rather than a cabling problem.
    if (isServerSlow(error))
        return SERVIDOR_LENTO;
    if (isNetworkError(error)) {
        return {
            u"sin-red"_s,
            u"Sin conexión con el servidor"_s,
            u"Este equipo no llega al servidor. Revise el cable de red o el wifi del local y pulse «Reintentar»."_s,
            true,
        };
    }
    // The fallback for everything unrecognised, so an unexpected exception type also appears as a
    // local storage fault.
    return {
        u"local"_s,
        u"No se pudieron guardar los datos en esta caja"_s,
        u"La base de datos de este equipo no respondió; suele estar ocupada un momento. Pulse «Reintentar». Si se "
        u"repite, cierre el POS y vuelva a abrirlo."_s,
        false,
    };
}

ServerProblem classifyServerProblem(const std::exception_ptr& error)
{
    try {
        // An exception_ptr can only be examined by rethrowing it, and rethrowing a null one is
        // undefined, hence the test.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classifyServerProblem(e);
    } catch (...) { }
    // Null pointers and exceptions not derived from std::exception end up here and are classified
    // as a plain runtime_error.
    return classifyServerProblem(std::runtime_error("fallo local"));
}

// The till is checked first: when both are inactive, the user is told about the till, and the
// branch shows up only once the till is active again.
std::optional<ServerProblem> inactiveProblem(bool terminalActive, bool branchActive)
{
    if (!terminalActive)
        return CAJA_DESACTIVADA;
    if (!branchActive)
        return SUCURSAL_DESACTIVADA;
    return std::nullopt;
}

} // namespace talmir
