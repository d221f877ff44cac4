// Pictures of the main frame for the documentation: pairs a till with a (simulated) back end, signs
// in, waits for the frame and its data, and saves the window as a PNG at each width asked for.
//
//     talmir-frame-shot --server http://127.0.0.1:8787 --code 52P-WCK-MFM --tenant farmacia-demo
//         --user maria.gonzalez --password-env TALMIR_SHOT_PASSWORD --shot 1280x800:docs/a.png

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/gui/app_shell.h"
#include "app/gui/guarded_application.h"
#include "app/gui/main_window.h"
#include "app/gui/startup.h"
#include "ui/qt_translation.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace talmir;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stderr);
}

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0. Between tests the event loop runs for about 50 ms, which lets network replies, timers and
    // painting go on; a time-out can be noticed that much late.
    while (!done()) {
        if (elapsed.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Drives a coroutine from plain code: a wrapper awaits the task, stores the text of a
// std::exception in *failure and raises a flag that waitFor() polls. The task's own result is
// dropped. *failure must be empty on entry, as leftover text reads as a failure; a time-out
// returns false without writing to it.
template <typename T> bool finish(QCoro::Task<T> task, QString* failure, int ms = 60'000)
{
    bool over = false;
    // The task and the pointers are parameters because a coroutine keeps its parameters in its own
    // frame, while captures would stay in the lambda object.
    auto runner = [](QCoro::Task<T> t, bool* over, QString* failure) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const std::exception& error) {
            *failure = QString::fromUtf8(error.what());
        }
        *over = true;
    };
    auto running = runner(std::move(task), &over, failure);
    return waitFor([&] { return over; }, ms) && failure->isEmpty();
}

} // namespace

// Returns 0 when every picture was saved, 1 when a step failed and 2 when arguments are missing.
int main(int argc, char** argv)
{
    GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"talmir-frame-shot"_s);
    ui::installQtSpanishTranslation(app);
    loadBundledFonts();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption server(u"server"_s, u"Back end (http on loopback or https)."_s, u"url"_s);
    const QCommandLineOption code(u"code"_s, u"Pairing code of the till."_s, u"code"_s);
    const QCommandLineOption tenant(u"tenant"_s, u"Tenant subdomain."_s, u"subdomain"_s, u"farmacia-demo"_s);
    const QCommandLineOption user(u"user"_s, u"User to sign in."_s, u"name"_s);
    const QCommandLineOption passwordEnv(
        u"password-env"_s, u"Environment variable that holds the password."_s, u"name"_s, u"TALMIR_SHOT_PASSWORD"_s);
    const QCommandLineOption data(u"data"_s, u"Data folder of the till (a fresh one is best)."_s, u"dir"_s);
    const QCommandLineOption shot(u"shot"_s, u"WIDTHxHEIGHT:FILE.png (repeatable)."_s, u"size:file"_s);
    const QCommandLineOption settle(u"settle-ms"_s, u"Wait after the frame shows."_s, u"ms"_s, u"4000"_s);
    parser.addOptions({ server, code, tenant, user, passwordEnv, data, shot, settle });
    parser.process(app);

    // The option names the variable; an unset one and an empty one both give an empty string and
    // are refused below.
    const QString password = qEnvironmentVariable(parser.value(passwordEnv).toUtf8().constData());
    if (!parser.isSet(server) || !parser.isSet(code) || !parser.isSet(user) || password.isEmpty() || !parser.isSet(data)
        || parser.values(shot).isEmpty()) {
        say(u"faltan argumentos: --server, --code, --user, --data, --shot y la clave en "_s
            + parser.value(passwordEnv));
        return 2;
    }

    AppSetup setup;
    setup.config.dataFolder = QDir(parser.value(data)).absolutePath();
    QDir().mkpath(setup.config.dataFolder);
    setup.config.serverUrl = QUrl(parser.value(server));
    // A window that is neither full screen nor maximized can take the sizes asked for with --shot.
    setup.config.window.fullscreen = false;
    setup.config.window.maximized = false;
    setup.config.window.center = false;
    setup.config.window.minimumSize = QSize(640, 480);
    setup.deviceCommands = false;
    AppServices services(std::move(setup));

    QString failure;
    // A data folder that is already paired keeps its pairing and the code is not redeemed again;
    // the sign-in below runs each time.
    if (!services.pairedTerminalId()) {
        services.pairing().hydrateApiKeyCache();
        if (!finish(services.terminals().redeemPairingCode(parser.value(code), parser.value(tenant)), &failure)) {
            say(u"no se pudo emparejar: "_s + failure);
            return 1;
        }
    }
    services.pairing().hydrateApiKeyCache();
    if (!finish(services.session().login(parser.value(user), password), &failure)) {
        say(u"no se pudo ingresar: "_s + failure);
        return 1;
    }

    AppShellOptions options;
    options.checkForUpdates = false;
    AppShell shell(services, options);
    shell.show();
    if (!waitFor([&] { return shell.root().page() == RootPage::Dashboard; }, 30'000)) {
        say(u"el marco no apareció (página "_s + rootPageName(shell.root().page()) + u")"_s);
        return 1;
    }
    // The first pull of the reference data, so the chips show the till's rates and data.
    waitFor([&] { return services.lastBootstrapAt().has_value(); }, 60'000);

    // Reached even when the wait for data ran out, so the pictures then show whatever the frame
    // has.
    for (const QString& picture : parser.values(shot)) {
        const QString size = picture.section(u':', 0, 0);
        // For "1280x800:docs/a.png" the size is "1280x800" and the file is all that follows the
        // first colon, so a path may hold colons itself.
        const QString file = picture.section(u':', 1);
        const int width = size.section(u'x', 0, 0).toInt();
        const int height = size.section(u'x', 1, 1).toInt();
        shell.window().resize(width, height);
        // A condition that never holds makes this a plain pause with the event loop running, so
        // the new size can be laid out and painted before the grab.
        waitFor([] { return false; }, parser.value(settle).toInt());
        if (!shell.window().grab().save(file, "PNG")) {
            say(u"no se pudo guardar "_s + file);
            return 1;
        }
        say(u"frame: "_s + file);
    }
    return 0;
}
