#include "app/gui/startup.h"

#include "app/app_services.h"
#include "app/application_config.h"
#include "app/gui/app_shell.h"
#include "app/gui/guarded_application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QThread>

#include <cstdio>

namespace talmir {

std::optional<ApplicationConfig> buildConfigurationOrReport()
{
    std::optional<ApplicationConfig> config;
    std::string failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            config = applicationContext();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "error desconocido";
        }
    }));
    thread->setObjectName(QStringLiteral("talmir-config"));
    thread->setStackSize(8u * 1024u * 1024u);
    thread->start();
    thread->wait();
    if (!config)
        std::fprintf(stderr, "talmir-pos: la configuración de la aplicación falló al crearse: %s\n", failure.c_str());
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

    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(config->productName);
    QApplication::setApplicationVersion(config->version);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon-32.png")));
    loadBundledFonts();

    std::unique_ptr<AppServices> services;
    try {
        AppSetup setup;
        setup.config = *config;
        services = std::make_unique<AppServices>(std::move(setup));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talmir-pos: no se pudieron abrir los datos de la caja: %s\n", e.what());
        return fatalExitCode;
    }
    AppShell shell(*services);
    shell.show();
    const int code = QApplication::exec();
    return code;
}

} // namespace talmir
