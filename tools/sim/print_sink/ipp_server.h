#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace talmir::sim {

// A print spooler reached over IPP, as a CUPS server on 127.0.0.1 answers it: it lists its printers and
// takes jobs, keeping their bytes. Enough of IPP for listing printers and printing a job. Runs on a thread of its own;
// every public function may be called from any thread.
class IppServer
{
public:
    struct Job
    {
        QString printer;
        QString format; // the document-format the client declared
        QByteArray data;
    };

    explicit IppServer(const QStringList& printers);
    ~IppServer();
    IppServer(const IppServer&) = delete;
    IppServer& operator=(const IppServer&) = delete;

    // "127.0.0.1:PORT", what a CUPS client is pointed at.
    QString address() const;

    QList<Job> jobs() const;
    // Jobs are refused with this message (a paused printer), or taken again when none.
    void refuseJobs(const std::optional<QString>& message);

private:
    void run();
    void serve(int connection);
    QByteArray answer(const QByteArray& request);

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;

    mutable std::mutex m_mutex;
    QStringList m_printers;
    QList<Job> m_jobs;
    std::optional<QString> m_refusal;
    int m_nextJob = 1;
};

} // namespace talmir::sim
