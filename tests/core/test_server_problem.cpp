/*
 * Checks how a failed call to the server is turned into advice for the person at the till. Each
 * row of classify_data builds an exception as the client or the local code would throw it;
 * classify passes it to classifyServerProblem and compares the kind, whether it passes by itself,
 * and what to do. inactiveProblem is checked apart, from two flags and no exception.
 */
#include "core/backend_error.h"
#include "core/server_problem.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

using ErrorMaker = std::function<std::exception_ptr()>;

// An answered failure as the client leaves it: the message already rewritten for people.
std::exception_ptr answered(int status, const QString& ownMessage, const QJsonValue& body = QJsonObject {})
{
    BackendResponse response;
    response.status = status;
    response.data = body;
    // The text form of the same body; a body that is no object becomes an empty object here, while
    // data keeps it as given.
    response.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return std::make_exception_ptr(BackendError(ownMessage, u"ERR_BAD_REQUEST"_s, BackendRequest {}, response));
}

std::exception_ptr unanswered(const QString& code, const QString& message)
{
    // No response at all: the error code and message are what is left to tell a time-out from a
    // refused connection.
    return std::make_exception_ptr(BackendError(message, code, BackendRequest {}, std::nullopt));
}

std::exception_ptr wrapped(std::exception_ptr inner, int levels)
{
    // Each pass puts one ChainedError around the last, so with levels 3 the answer is the fourth
    // error from the outside.
    for (int i = 0; i < levels; ++i)
        inner = std::make_exception_ptr(ChainedError(u"No se pudo sincronizar"_s, inner));
    return inner;
}

// Begins with a blank because it follows a sentence; servidorAdvice has none, as it can also stand
// alone.
const QString sinPermisoAdvice
    = u" Pida al administrador que revise los permisos del usuario o la sucursal de la caja; "
      u"con otro usuario, cierre sesión y entre con él."_s;
const QString servidorAdvice = u"No es un problema de esta caja: pulse «Reintentar» en unos minutos y, si se repite, "
                               u"llame a soporte técnico."_s;

} // namespace

Q_DECLARE_METATYPE(ErrorMaker)

class TestServerProblem : public QObject
{
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<ErrorMaker>("error");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("pasajero");
        QTest::addColumn<QString>("queHacer"); // empty: not compared

        const auto message = [](const QString& text) { return QJsonObject { { u"message"_s, text } }; };

        for (int status : { 502, 503, 504 }) {
            // Copies status into the function, which runs in classify after this loop has ended; a
            // reference would be dangling by then.
            QTest::addRow("status %d", status) << ErrorMaker([=] { return answered(status, QString()); })
                                               << u"servidor-lento"_s << true << SERVIDOR_LENTO.queHacer;
        }
        QTest::newRow("401 deactivated, any case, behind the generic text") << ErrorMaker([=] {
            return answered(401, u"Request failed with status code 401"_s,
                message(u"Esta caja está DESACTIVADA en el administrativo."_s));
        }) << u"caja-desactivada"_s << false << CAJA_DESACTIVADA.queHacer;
        QTest::newRow("401 deactivated in the client's own message")
            << ErrorMaker([=] { return answered(401, u"Sucursal desactivada"_s); }) << u"caja-desactivada"_s << false
            << QString();
        QTest::newRow("other 401") << ErrorMaker([=] { return answered(401, u"Credenciales inválidas"_s); })
                                   << u"sin-autorizacion"_s << false << QString();
        // The sentence comes both as message and in the body but is told once, and its full stop
        // is not doubled.
        QTest::newRow("403 with a server sentence and its full stop")
            << ErrorMaker([=] {
                   return answered(
                       403, u"La sucursal no admite ventas."_s, message(u"La sucursal no admite ventas."_s));
               })
            << u"sin-permiso"_s << false
            << u"El servidor no lo deja: La sucursal no admite ventas."_s + sinPermisoAdvice;
        // The generic English text is not passed on as a reason, so the sentence ends with a full
        // stop instead of a colon.
        QTest::newRow("403 with nothing to say")
            << ErrorMaker([=] { return answered(403, u"Request failed with status code 403"_s); }) << u"sin-permiso"_s
            << false << u"El servidor no lo deja."_s + sinPermisoAdvice;
        QTest::newRow("500 passes") << ErrorMaker([=] {
            return answered(500, u"Error del servidor. Intente de nuevo más tarde."_s);
        }) << u"servidor"_s << true << u"Error del servidor. Intente de nuevo más tarde. "_s + servidorAdvice;
        // With no message the advice stands alone, without the leading sentence the 500 above has.
        QTest::newRow("409 stays") << ErrorMaker([=] { return answered(409, QString()); }) << u"servidor"_s << false
                                   << servidorAdvice;
        QTest::newRow("time-out without an answer")
            << ErrorMaker([=] { return unanswered(u"ECONNABORTED"_s, u"timeout of 12000ms exceeded"_s); })
            << u"servidor-lento"_s << true << QString();
        QTest::newRow("refused connection")
            << ErrorMaker([=] { return unanswered(u"ERR_NETWORK"_s, u"Network Error"_s); }) << u"sin-red"_s << true
            << QString();
        // Not a BackendError, so there is no status or code to go by and it is classed as a
        // problem of the till itself.
        QTest::newRow("local failure") << ErrorMaker([] {
            return std::make_exception_ptr(std::runtime_error("database is locked"));
        }) << u"local"_s << false << QString();
        QTest::newRow("403 found behind a cause")
            << ErrorMaker([=] { return wrapped(answered(403, u"No."_s), 3); }) << u"sin-permiso"_s << false
            << u"El servidor no lo deja: No."_s + sinPermisoAdvice;
        // Eight wrappers make the answer the ninth error, one past the limit, so the failure is
        // taken for a local one.
        QTest::newRow("answer beyond the eighth level is not found")
            << ErrorMaker([=] { return wrapped(answered(403, u"No."_s), 8); }) << u"local"_s << false << QString();
    }

    void classify()
    {
        QFETCH(ErrorMaker, error);
        QFETCH(QString, tipo);
        QFETCH(bool, pasajero);
        QFETCH(QString, queHacer);

        const auto problem = classifyServerProblem(error());
        QCOMPARE(problem.tipo, tipo);
        QCOMPARE(problem.pasajero, pasajero);
        QVERIFY(!problem.titulo.isEmpty());
        if (!queHacer.isEmpty())
            QCOMPARE(problem.queHacer, queHacer);
    }

    void inactivity_data()
    {
        QTest::addColumn<bool>("terminalActive");
        QTest::addColumn<bool>("branchActive");
        QTest::addColumn<QString>("tipo");
        QTest::newRow("both active") << true << true << QString();
        QTest::newRow("both inactive: the till") << false << false << CAJA_DESACTIVADA.tipo;
        QTest::newRow("branch inactive") << true << false << SUCURSAL_DESACTIVADA.tipo;
    }

    void inactivity()
    {
        QFETCH(bool, terminalActive);
        QFETCH(bool, branchActive);
        QFETCH(QString, tipo);
        const auto problem = inactiveProblem(terminalActive, branchActive);
        // No problem compares as an empty kind, which is what the first row expects.
        QCOMPARE(problem ? problem->tipo : QString(), tipo);
    }
};

QTEST_GUILESS_MAIN(TestServerProblem)
#include "test_server_problem.moc"
