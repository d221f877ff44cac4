#pragma once

// Supervisor PIN prompts for tests of guarded flows. Header-only: only the test areas that link
// talmir_payments include it.
//
//     test::ScriptedSupervisor supervisor;
//     supervisor.authorizes(u"sup-1"_s).cancels();
//     Flow flow(..., supervisor.prompt());
//     ... QCOMPARE(supervisor.asked.size(), 2);
//
//     // The real check with a typed PIN: cached supervisors, the server, the journal in pos.db.
//     auto prompt = test::typedPinPrompt(check, u"1234"_s);

#include "payments/supervisor_pin.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace talmir::test {

namespace detail {

inline QCoro::Task<std::optional<data::SupervisorAuthorization>> answerWith(
    std::optional<data::SupervisorAuthorization> answer)
{
    co_return answer;
}

inline QCoro::Task<std::optional<data::SupervisorAuthorization>> typeInto(
    std::shared_ptr<payments::SupervisorPinCheck> check, payments::PinRequest request, QString pin,
    std::shared_ptr<QList<payments::PinCheckOutcome>> outcomes)
{
    const payments::PinCheckOutcome outcome = co_await check->check(request, pin);
    outcomes->append(outcome);
    if (!outcome.authorized())
        co_return std::nullopt;
    co_return outcome.authorization;
}

} // namespace detail

// Answers each request with the next scripted answer (an empty script cancels) and keeps every request.
class ScriptedSupervisor
{
public:
    // The next request is authorised by this supervisor, who typed `pin`.
    ScriptedSupervisor& authorizes(
        const QString& userId, const QStringList& permissions = {}, const QString& pin = QStringLiteral("1234"))
    {
        data::SupervisorAuthorization authorization;
        authorization.valid = true;
        authorization.userId = userId;
        authorization.permissions = permissions;
        authorization.pin = pin;
        m_state->script.append(authorization);
        return *this;
    }

    // The next request is cancelled.
    ScriptedSupervisor& cancels()
    {
        m_state->script.append(std::nullopt);
        return *this;
    }

    payments::SupervisorPinPrompt prompt() const
    {
        return [state = m_state](payments::PinRequest request) {
            state->asked.append(request);
            std::optional<data::SupervisorAuthorization> answer
                = state->script.isEmpty() ? std::nullopt : state->script.takeFirst();
            return detail::answerWith(answer);
        };
    }

    const QList<payments::PinRequest>& asked() const { return m_state->asked; }
    // Answers still waiting for a request.
    qsizetype pending() const { return m_state->script.size(); }

private:
    struct State
    {
        QList<std::optional<data::SupervisorAuthorization>> script;
        QList<payments::PinRequest> asked;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Types `pin` into the real check for every request: the authorisation when it passes (journalled once,
// as the dialog does), none when it is refused. `outcomes`, when given, keeps each check's outcome.
inline payments::SupervisorPinPrompt typedPinPrompt(std::shared_ptr<payments::SupervisorPinCheck> check,
    const QString& pin, std::shared_ptr<QList<payments::PinCheckOutcome>> outcomes = {})
{
    if (!outcomes)
        outcomes = std::make_shared<QList<payments::PinCheckOutcome>>();
    return [check, pin, outcomes](
               payments::PinRequest request) { return detail::typeInto(check, request, pin, outcomes); };
}

} // namespace talmir::test
