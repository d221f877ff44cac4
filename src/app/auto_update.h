#pragma once

#include "core/liveness.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace talmir {

class Notices;
class Relauncher;
class Updater;

// Once per start: asks for a newer version, downloads and installs it, then offers to restart into
// it with a notice that stays until closed. Any failure is only logged ("[auto-update]") and nothing
// is tried again until the next start.
class AutoUpdate : public QObject
{
    Q_OBJECT

public:
    static const QString restartLabel;
    static QString noticeTitle(const QString& version);
    static const QString noticeDescription;

    AutoUpdate(Updater& updater, Relauncher& relauncher, Notices& notices, QObject* parent = nullptr);
    ~AutoUpdate() override;

    // Runs the check (only the first call does anything).
    void start();
    bool isFinished() const { return m_finished; }

signals:
    void finished();

private:
    static QCoro::Task<> run(AutoUpdate* self, Liveness::Watch watch);

    Updater& m_updater;
    Relauncher& m_relauncher;
    Notices& m_notices;
    bool m_started = false;
    bool m_finished = false;
    Liveness m_liveness;
};

} // namespace talmir
