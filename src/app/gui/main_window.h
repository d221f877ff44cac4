#pragma once

#include "app/application_config.h"

#include <QMainWindow>

class QStackedWidget;

namespace talmir {

// The till's single window: full screen over a maximised, centred 1440 x 900 window that cannot be
// made smaller than 1280 x 800.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const ApplicationConfig& config, QWidget* parent = nullptr);

    void showAsConfigured();
    void setFullScreen(bool on);
    bool isFullScreenOn() const;

    QStackedWidget* routes() const { return m_routes; }

private:
    ApplicationConfig m_config;
    QStackedWidget* m_routes;
};

} // namespace talmir
