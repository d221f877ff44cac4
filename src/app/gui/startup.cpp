/*
 * Brings the till from process start to the event loop, and turns each handled failure on the way
 * into a line of text and an exit code. The configuration is built first, on a thread of its own,
 * because the application's name, the data folder and the services come from it. After that the
 * order is the Qt application, the folder's lock, the services and the shell. The later objects
 * use the earlier ones, so they live as locals of one function and go in reverse.
 */
#include "app/gui/startup.h"

#include "app/app_services.h"
#include "app/application_config.h"
#include "app/gui/app_shell.h"
#include "app/gui/guarded_application.h"
#include "platform/free_memory.h"
#include "platform/instance_lock.h"
#include "ui/qt_translation.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

namespace talmir {

std::string oneLine(std::string text)
{
    for (char& c : text) {
        // Without the cast a signed char would make UTF-8 bytes negative and so below 0x20: the
        // two bytes of "ó" (0xC3 0xB3) would become blanks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

std::optional<ApplicationConfig> buildConfigurationOrReport(
    const std::function<ApplicationConfig()>& builder, std::FILE* err, unsigned stackSize)
{
    std::optional<ApplicationConfig> config;
    std::string failure;
    // Set from inside the thread, so it stays false when the thread could not be created. That
    // case is told apart from a builder that threw, which leaves `config` empty with `ran` true.
    bool ran = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        ran = true;
        // An exception must not leave the thread's function, since that would terminate the
        // process; its text is carried out in `failure` instead.
        try {
            config = builder();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "error desconocido";
        }
    }));
    thread->setObjectName(QStringLiteral("talmir-config"));
    thread->setStackSize(stackSize);
    thread->start();
    // The lambda works on this function's locals by reference, so nothing reads them or returns
    // before the thread has ended.
    thread->wait();
    if (!ran) {
        // The system's reason was already written by the thread's own warning.
        std::fprintf(err, "talmir-pos: unable to create thread with 8MiB stack\n");
        std::fflush(err);
        return std::nullopt;
    }
    if (!config)
        std::fprintf(
            err, "talmir-pos: la configuración de la aplicación falló al crearse: %s\n", oneLine(failure).c_str());
    std::fflush(err);
    return config;
}

void loadBundledFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
}

int run(int argc, char** argv)
{
    // The configuration comes first: when it fails there is no window at all.
    const auto config = buildConfigurationOrReport();
    if (!config)
        return fatalExitCode;

    limitThreadHeaps();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(config->productName);
    QApplication::setApplicationVersion(config->version);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon-32.png")));
    ui::installQtSpanishTranslation(app);
    // Qt's font database needs the application object, so this cannot move above it.
    loadBundledFonts();

    // One till per data folder, before anything in it is opened.
    QString refusal;
    // Held as a local until the function returns; declared before the services, it is released
    // after they have been destroyed.
    const auto lock = InstanceLock::acquire(config->dataFolder, &refusal);
    if (!lock) {
        std::fprintf(stderr, "talmir-pos: %s\n", oneLine(refusal.toStdString()).c_str());
        // Off screen nobody would see the box, nor close it.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, config->productName, refusal);
        return fatalExitCode;
    }

    std::unique_ptr<AppServices> services;
    try {
        AppSetup setup;
        setup.config = *config;
        services = std::make_unique<AppServices>(std::move(setup));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talmir-pos: no se pudieron abrir los datos de la caja: %s\n", oneLine(e.what()).c_str());
        return fatalExitCode;
    }
    AppShell shell(*services);
    shell.show();
    const int code = QApplication::exec();
    return code;
}

} // namespace talmir
