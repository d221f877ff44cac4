/*
 * Answers sign-in, token renewal, sign-out, the lists of cashiers and supervisors, and the PIN
 * check. addAuthRoutes() binds each handler to an access level, and the checks of that level fill
 * the context first, which is why handlers use its tenant, user or session without testing them.
 * Renewal is open, so it works its way from the refresh token to the session, then to the tenant
 * and the user. Passwords and PINs are compared with bcrypt hashes held in the tenant's user data.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/bcrypt.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// The status goes out twice, as HTTP status and in the body: {"statusCode": 422, "errors":
// {"email": "required"}}.
HttpResponse fieldError(int status, const QString& field, const QString& code)
{
    return HttpResponse::json(
        status, QJsonObject { { u"statusCode"_s, status }, { u"errors"_s, QJsonObject { { field, code } } } });
}

// The expiry is in milliseconds since 1970. Present-day values are near 1.7e12, far below 2^53, so
// a double holds them exactly.
QJsonObject tokens(const Session& session)
{
    return QJsonObject {
        { u"token"_s, session.accessToken },
        { u"refreshToken"_s, session.refreshToken },
        { u"tokenExpires"_s, static_cast<double>(session.accessExpires.toMSecsSinceEpoch()) },
    };
}

// An empty branch, or a user with no branches listed, means no restriction. A user listed for A
// only is refused at B.
bool allowedAt(const DemoUser& user, const QString& branchId)
{
    return branchId.isEmpty() || user.authorizedBranchIds.isEmpty() || user.authorizedBranchIds.contains(branchId);
}

HttpResponse login(RequestContext& context)
{
    const auto body = context.body();
    const auto identifier = body.value(u"email"_s).toString();
    const auto password = body.value(u"password"_s).toString();
    // A field that is missing or not a string reads as empty, so it ends in the same "required"
    // answer.
    if (identifier.trimmed().isEmpty())
        return fieldError(422, u"email"_s, u"required"_s);
    if (password.isEmpty())
        return fieldError(422, u"password"_s, u"required"_s);

    auto* user = context.tenant->userByLogin(identifier);
    // An unknown login and a wrong password get the same answer. That the account is inactive is
    // told only once the password has matched.
    if (!user || !bcryptCheck(password, user->passwordHash))
        return fieldError(401, u"password"_s, u"invalidCredentials"_s);
    if (!user->isActive)
        return fieldError(403, u"email"_s, u"userInactive"_s);
    if (!allowedAt(*user, body.value(u"branchId"_s).toString()))
        return HttpResponse::error(403, u"No tiene autorización para iniciar sesión en esta sucursal."_s);

    // The reference points into the session table, so its values are copied into the answer before
    // anything else changes that table.
    const auto& session = context.state.openSession(context.tenant->data.tenantSubdomain, user->id);
    auto answer = tokens(session);
    answer.insert(u"user"_s, user->sessionUser());
    return HttpResponse::json(answer);
}

HttpResponse refresh(RequestContext& context)
{
    const auto authorization = QString::fromUtf8(context.request.header("Authorization"));
    // mid(7) skips "Bearer " with its blank. The token here is the refresh token, not the access
    // token.
    auto* session
        = authorization.startsWith(u"Bearer "_s) ? context.state.sessionByRefresh(authorization.mid(7)) : nullptr;
    auto* tenant = session ? context.state.tenant(session->tenant) : nullptr;
    auto* user = tenant ? tenant->user(session->userId) : nullptr;
    // Any missing link in the chain above leaves user null and ends here. A user deactivated after
    // signing in cannot renew either.
    if (!user || !user->isActive)
        return HttpResponse::error(401, u"Unauthorized"_s);
    // renew() removes the old entry, so session must not be used after this call.
    return HttpResponse::json(tokens(context.state.renew(*session)));
}

// The users who may sign in at the calling till (or anywhere, for a signed-in caller without one).
HttpResponse cashiers(RequestContext& context)
{
    // A caller without a till key has no branch, and allowedAt() then lets every user through; the
    // active and selling checks still count.
    const auto branchId = context.terminal ? context.terminal->branchId : QString();
    QJsonArray list;
    for (const auto& user : context.tenant->data.users) {
        if (!user.isActive || !user.canSell() || !allowedAt(user, branchId))
            continue;
        list.append(QJsonObject {
            { u"id"_s, user.id },
            { u"email"_s, user.email },
            { u"username"_s, user.username },
            { u"passwordHash"_s, user.passwordHash },
            { u"fullName"_s, user.fullName },
            { u"role"_s, user.role() },
            { u"authorizedBranchIds"_s, QJsonArray::fromStringList(user.authorizedBranchIds) },
            { u"permissions"_s, QJsonArray::fromStringList(user.permissions) },
        });
    }
    return HttpResponse::json(list);
}

HttpResponse supervisors(RequestContext& context)
{
    QJsonArray list;
    for (const auto& user : context.tenant->data.users) {
        // Having a PIN is what puts a user on this list; neither role nor branch is looked at.
        if (!user.isActive || user.pinHash.isEmpty())
            continue;
        list.append(QJsonObject {
            { u"id"_s, user.id },
            { u"fullName"_s, user.fullName },
            { u"pinHash"_s, user.pinHash },
            { u"permissions"_s, QJsonArray::fromStringList(user.permissions) },
        });
    }
    return HttpResponse::json(list);
}

// Tries the PIN against each active user's hash in list order, so the first match wins if two
// share a PIN. A PIN of the wrong form skips the hashing, and a failed check is an ordinary answer
// with "valid" false, not an error status.
HttpResponse verifyPin(RequestContext& context)
{
    static const QRegularExpression pinForm(u"^[0-9]{4,6}$"_s);
    const auto pin = context.body().value(u"pin"_s).toString();
    if (pinForm.match(pin).hasMatch()) {
        for (const auto& user : context.tenant->data.users) {
            if (user.isActive && !user.pinHash.isEmpty() && bcryptCheck(pin, user.pinHash)) {
                return HttpResponse::json(QJsonObject {
                    { u"valid"_s, true },
                    { u"userId"_s, user.id },
                    { u"fullName"_s, user.fullName },
                    { u"permissions"_s, QJsonArray::fromStringList(user.permissions) },
                });
            }
        }
    }
    return HttpResponse::json(QJsonObject { { u"valid"_s, false } });
}

} // namespace

void addAuthRoutes(BackendSimulator& simulator)
{
    simulator.route("POST", u"/v1/auth/email/login"_s, Access::Tenant, login);
    simulator.route("POST", u"/v1/auth/refresh"_s, Access::Open, refresh);
    simulator.route("GET", u"/v1/auth/me"_s, Access::User,
        [](RequestContext& context) { return HttpResponse::json(context.user->sessionUser()); });
    simulator.route("POST", u"/v1/auth/logout"_s, Access::User, [](RequestContext& context) {
        // The session is set here, since Access::User lets a request through only with a user
        // found by way of its session. Closing it ends the refresh token too.
        context.state.closeSession(context.session->accessToken);
        return HttpResponse::noContent();
    });
    simulator.route("GET", u"/v1/auth/cashiers"_s, Access::UserOrTerminal, cashiers);
    simulator.route("GET", u"/v1/auth/supervisors"_s, Access::UserOrTerminal, supervisors);
    simulator.route("POST", u"/v1/auth/verify-pin"_s, Access::User, verifyPin);
}

} // namespace talmir::sim
