#pragma once

// Where the uploads send what the cashier must be told (a surplus, debit notes to print). The
// application connects it to its notices overlay; tests keep what arrives.

#include <QString>

#include <chrono>

namespace talmir::sync {

struct SyncNotice
{
    enum class Kind {
        Info,
        Warning,
    };
    Kind kind = Kind::Info;
    QString id; // a notice with the same id replaces the earlier one
    QString text;
    std::chrono::milliseconds duration { 2'500 };
};

class NoticeSink
{
public:
    virtual ~NoticeSink() = default;
    virtual void notify(const SyncNotice& notice) = 0;
};

// For callers that show nothing (tools, benchmarks).
class SilentNotices final : public NoticeSink
{
public:
    void notify(const SyncNotice&) override { }
};

} // namespace talmir::sync
