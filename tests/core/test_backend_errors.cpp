/*
 * Checks two things the client derives from a failed request: which class the error falls in, and
 * which sentence the user reads. The first table builds exceptions by hand, with or without an
 * answer and at various depths of wrapping, and puts the same exception through six classifiers.
 * The second feeds raw body bytes and a status to backendErrorMessage and compares the text. Both
 * tables use 0 for "no status", which the test bodies translate to and from an empty optional. No
 * server or connection is involved.
 */
#include "core/backend_error.h"
#include "core/backend_messages.h"

#include <QJsonObject>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

using MakeError = std::function<std::exception_ptr()>;

// Only the status is set, because the classification rows depend on nothing else in the answer.
BackendResponse answer(int status)
{
    BackendResponse response;
    response.status = status;
    return response;
}

// The empty optional in the last argument is what marks the request as unanswered. The code alone
// does not: the same time-out code with a 408 answer is expected to be neither a network error nor
// slow.
std::exception_ptr withoutAnswer(const char* code, const QString& message = OFFLINE_MESSAGE)
{
    return std::make_exception_ptr(BackendError(message, QLatin1String(code), {}, std::nullopt));
}

// The message is deliberately neither the offline text nor a known phrase, so a row built here can
// be classified only by its code and status.
std::exception_ptr withAnswer(int status, const QString& code = u"ERR_BAD_RESPONSE"_s)
{
    return std::make_exception_ptr(BackendError(u"Algo"_s, code, {}, answer(status)));
}

// JSON written with single quotes, to keep the table readable.
QByteArray json(QByteArray text)
{
    // Replaces every single quote, so an apostrophe cannot appear in a table text: it would end
    // the JSON string early.
    return text.replace('\'', '"');
}

// The error wrapped `levels` times by other layers.
std::exception_ptr wrapped(std::exception_ptr inner, int levels)
{
    // Each pass puts one more layer outside, so the original ends up at level levels + 1. With
    // levels = 2 the chain reads "paso 1", "paso 0", original; with 0 the original comes back
    // unwrapped.
    for (int i = 0; i < levels; ++i)
        inner = std::make_exception_ptr(ChainedError(u"paso %1"_s.arg(i), inner));
    return inner;
}

} // namespace

// The macro specializes a Qt template and must stand outside any namespace. It lets the table
// carry a callable as a column value.
Q_DECLARE_METATYPE(MakeError)

class TestBackendErrors : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this by the _data suffix and fills the whole table before classification()
    // runs once per row. The stored callables therefore outlive this function, which is why the
    // lambdas using timeout capture it by copy.
    void classification_data()
    {
        QTest::addColumn<MakeError>("error");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<int>("status"); // 0: none

        const auto timeout = [] { return withoutAnswer(NetworkCode::clientTimeout); };
        QTest::newRow("client time-out") << MakeError(timeout) << true << true << false << true << 0;
        QTest::newRow("socket time-out") << MakeError([] { return withoutAnswer(NetworkCode::socketTimeout); }) << true
                                         << true << false << true << 0;
        QTest::newRow("no connection") << MakeError([] { return withoutAnswer(NetworkCode::failed); }) << true << false
                                       << false << true << 0;
        // This exception has no code and no answer, so the text of what() is all there is to
        // recognize it by.
        QTest::newRow("foreign 'Network Error'")
            << MakeError([] { return std::make_exception_ptr(std::runtime_error("Network Error")); }) << true << false
            << false << true << 0;
        QTest::newRow("offline text only")
            << MakeError([] { return std::make_exception_ptr(ChainedError(OFFLINE_MESSAGE)); }) << true << false
            << false << true << 0;
        // A time-out code on an answered request is no slow server.
        QTest::newRow("time-out code with an answer")
            << MakeError([] { return withAnswer(408, QLatin1String(NetworkCode::clientTimeout)); }) << false << false
            << false << false << 408;
        // A server failure is retryable here, but 500 does not count as unavailable; 502, 503 and
        // 504 do. The 409 below is neither, since repeating a refused request would only be
        // refused again.
        QTest::newRow("500") << MakeError([] { return withAnswer(500); }) << false << false << false << true << 500;
        QTest::newRow("502") << MakeError([] { return withAnswer(502); }) << false << false << true << true << 502;
        QTest::newRow("503") << MakeError([] { return withAnswer(503); }) << false << false << true << true << 503;
        QTest::newRow("504") << MakeError([] { return withAnswer(504); }) << false << false << true << true << 504;
        QTest::newRow("409") << MakeError([] { return withAnswer(409, u"ERR_BAD_REQUEST"_s); }) << false << false
                             << false << false << 409;
        QTest::newRow("plain failure") << MakeError(
            [] { return std::make_exception_ptr(std::runtime_error("disco lleno")); })
                                       << false << false << false << false << 0;

        // The walk looks at the error and seven causes: the eighth level is found, the ninth is not.
        QTest::newRow("time-out two levels down")
            << MakeError([=] { return wrapped(timeout(), 2); }) << true << true << false << true << 0;
        // Seven wrappers plus the time-out make eight levels, the last one the walk reaches. One
        // wrapper more and the same time-out goes unseen, so even retryable turns false.
        QTest::newRow("time-out at the eighth level")
            << MakeError([=] { return wrapped(timeout(), 7); }) << true << true << false << true << 0;
        QTest::newRow("time-out at the ninth level")
            << MakeError([=] { return wrapped(timeout(), 8); }) << false << false << false << false << 0;
        // A connection failure found first ends the slow-server walk.
        QTest::newRow("connection failure above a time-out") << MakeError([=] {
            // The outer error carries its own code as well as a cause. The walk meets that code at
            // level one, so the time-out at level two no longer makes the server slow.
            return std::make_exception_ptr(ChainedError(u"x"_s, timeout(), QLatin1String(NetworkCode::failed)));
        }) << true << false << false << true << 0;
        // The status is the error's own: a wrapped 503 is neither unavailable nor retryable.
        QTest::newRow("wrapped 503") << MakeError([] { return wrapped(withAnswer(503), 1); }) << false << false << false
                                     << false << 0;
        // Anything can be thrown in C++, so an int must be classified as an ordinary failure
        // rather than break the walk. The null pointer in the next row gets the same result.
        QTest::newRow("not a std::exception")
            << MakeError([] { return std::make_exception_ptr(42); }) << false << false << false << false << 0;
        QTest::newRow("no error") << MakeError([] { return std::exception_ptr(); }) << false << false << false << false
                                  << 0;
    }

    void classification()
    {
        QFETCH(MakeError, error);
        QFETCH(bool, network);
        QFETCH(bool, slow);
        QFETCH(bool, unavailable);
        QFETCH(bool, retryable);
        QFETCH(int, status);

        // The exception is made once and shared by all six checks, so they judge the same object.
        const auto caught = error();
        QCOMPARE(isNetworkError(caught), network);
        QCOMPARE(isServerSlow(caught), slow);
        QCOMPARE(isServerUnavailable(caught), unavailable);
        // Has no column of its own: the expected value is the union of the two before it. A 503
        // gives false || true, a time-out true || false.
        QCOMPARE(isServerTardando(caught), slow || unavailable);
        QCOMPARE(isRetryableBackendError(caught), retryable);
        QCOMPARE(getHttpStatus(caught).value_or(0), status);
    }

    void messages_data()
    {
        // The body stays raw bytes because the order of the keys and their repetition matter in
        // some rows, and a QJsonObject would keep neither.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status"); // 0: no status
        QTest::addColumn<QString>("expected");

        QTest::newRow("code") << json("{'errors':{'password':'invalidCredentials'}}") << 401
                              << u"Credenciales inválidas"_s;
        QTest::newRow("code then sentence")
            << json("{'errors':{'email':'invalidCredentials','password':'La clave venció'}}") << 401
            << u"Credenciales inválidas \u2022 La clave venció"_s;
        // Sorted keys would put alfa first; the expected text starts with zeta's. It also shows a
        // plain sentence and a translated code side by side in one message.
        QTest::newRow("server's order, not the keys'")
            << json("{'errors':{'zeta':'Primero','alfa':'userInactive'}}") << 422
            << u"Primero \u2022 Su usuario está desactivado: no puede entrar a "
               u"la caja. Consulte con el administrador."_s;
        // The last value wins but the first position stays: a is read as Uno, then Dos follows,
        // then Tres replaces Uno in front.
        QTest::newRow("repeated key keeps its place")
            << json("{'errors':{'a':'Uno','b':'Dos','a':'Tres'}}") << 400 << u"Tres \u2022 Dos"_s;
        QTest::newRow("unknown code, 422")
            << json("{'errors':{'qty':'mustBePositive'}}") << 422 << u"Hay datos inválidos en el formulario"_s;
        // An unknown code is never shown raw. The text falls back to the status, and 502 has no
        // text of its own, so the general sentence remains.
        QTest::newRow("unknown code, 502") << json("{'errors':{'qty':'mustBePositive'}}") << 502 << u"Algo salió mal"_s;
        // Length separates a code from a text: 39 letters still count as an unknown code and give
        // the 404 text, while 40 are shown as written.
        QTest::newRow("39 letters is a code")
            << json("{'errors':{'a':'" + QByteArray(39, 'a') + "'}}") << 404 << u"Recurso no encontrado"_s;
        QTest::newRow("40 letters is a text")
            << json("{'errors':{'a':'" + QByteArray(40, 'a') + "'}}") << 404 << QString(40, u'a');
        QTest::newRow("capital first is a text") << json("{'errors':{'a':'Invalid'}}") << 400 << u"Invalid"_s;
        QTest::newRow("one letter is a text") << json("{'errors':{'a':'x'}}") << 400 << u"x"_s;
        // The doubled backslash reaches the parser as a JSON escape, so the decoded value ends in
        // a real line break. That one character is enough to stop it being taken for a code.
        QTest::newRow("line break after the letters is a text")
            << json("{'errors':{'a':'mustBePositive\\n'}}") << 422 << u"mustBePositive\n"_s;
        // json() turns each backslash and single quote into an escaped double quote, which the
        // parser must decode without ending the string.
        QTest::newRow("escapes") << json("{'errors':{'a':'Lote \\'B-12\\' vencido'}}") << 409
                                 << u"Lote \"B-12\" vencido"_s;
        // The inner errors object comes first in the bytes, so a search for the first "errors" key
        // would pick the wrong one. Only the top-level object counts.
        QTest::newRow("nested errors are not the field errors")
            << json("{'meta':{'errors':{'x':'no'}},'errors':{'a':'userNotFound'}}") << 404
            << u"Usuario no encontrado"_s;
        QTest::newRow("errors as a list")
            << json("{'errors':['invalidCredentials'],'message':'Bad Request'}") << 400 << u"Solicitud inválida"_s;
        // A number is no text, so errors yields nothing and the message is used, just as when
        // errors is a list.
        QTest::newRow("errors without texts")
            << json("{'errors':{'a':1},'message':'El lote está vencido'}") << 409 << u"El lote está vencido"_s;
        QTest::newRow("generic message") << json("{'message':'Bad Request'}") << 400 << u"Solicitud inválida"_s;
        QTest::newRow("server's sentence") << json("{'message':'La caja ya tiene una jornada abierta'}") << 409
                                           << u"La caja ya tiene una jornada abierta"_s;
        QTest::newRow("empty message") << json("{'message':''}") << 404 << u"Recurso no encontrado"_s;
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << 503
                                  << u"Servicio no disponible temporalmente"_s;
        QTest::newRow("status without a text") << QByteArray() << 418 << u"Algo salió mal"_s;
        QTest::newRow("no status") << QByteArray() << 0 << u"Algo salió mal"_s;
    }

    void messages()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // Zero becomes an empty optional here, the only way the table reaches the case without a
        // status.
        QCOMPARE(backendErrorMessage(body, status ? std::optional(status) : std::nullopt), expected);
    }

    void statusTexts()
    {
        QCOMPARE(backendErrorMessage(QByteArray(), 500), u"Error del servidor. Intente de nuevo más tarde."_s);
        QCOMPARE(backendErrorMessage(QByteArray(), 403), u"No tiene permiso para realizar esta acción"_s);
        // 504 counts as unavailable in the classification, yet unlike 503 it has no text of its
        // own.
        QCOMPARE(backendErrorMessage(QByteArray(), 504), u"Algo salió mal"_s);
        // A parsed body reads the same, apart from the order of several field errors.
        QCOMPARE(backendErrorMessage(QJsonValue(QJsonObject { { u"message"_s, u"Unauthorized"_s } }), 401),
            u"Credenciales inválidas"_s);
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The moc output is included after it
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestBackendErrors)
#include "test_backend_errors.moc"
