#pragma once

#include "sim/fiscal_printer/fiscal_document_interpreter.h"
#include "sim/fiscal_printer/fiscal_printer_state.h"
#include "sim/fiscal_printer/pseudo_terminal.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QIODevice;

namespace talmir::sim {

// How the printer spoils one kind of answer. For a report in several blocks, all but `silent`, `delay` and
// `before` act on its last block.
struct ReplyFault
{
    bool silent = false; // no answer at all
    std::chrono::milliseconds delay { 0 }; // the answer starts late
    bool eot = false; // EOT in place of the answer
    bool badLrc = false; // a wrong check byte
    bool missingLrc = false; // nothing after the end byte
    bool truncated = false; // the frame stops halfway, before its end byte
    QByteArray before; // line noise ahead of STX
    QByteArray after; // stray bytes after the check byte
    std::optional<QByteArray> rawAnswer; // these exact bytes in place of the answer (after `delay`)
};

// How the printer cuts a report into blocks.
struct ReportShape
{
    int blocks = 1; // more than one: every block but the last ends with ETB and waits for the host's ACK
    std::optional<int> enqAt; // an ENQ at this offset of the payload, waiting for the host's ACK
    QByteArray betweenBlocks; // stray bytes after each ETB block's check byte
};

struct FiscalPrinterFaults
{
    ReplyFault enq;
    ReplyFault status;
    ReplyFault report;
    ReportShape reportShape;
    DocumentFaults document; // documents, programming and printed reports
    std::chrono::milliseconds ackTimeout { 2000 }; // the printer gives up an answer when no ACK comes
};

// A fiscal printer on a pseudo-terminal. It answers ENQ, "S1", "U0X" and "U0Z" from its state, and carries
// out every other command as a printer does (carryOutCommand), or hands it to the command handler when one is
// set. Without power (FiscalPrinterState::powered) it hears and answers nothing. It runs on a thread of its
// own; every public function may be called from any thread.
class FiscalPrinterSimulator
{
public:
    // Answers a command other than the status and report reads with the bytes to send back (nothing: no
    // answer). Runs on the simulator's thread with the state locked.
    using CommandHandler = std::function<std::optional<QByteArray>(const QByteArray& payload, FiscalPrinterState&)>;

    explicit FiscalPrinterSimulator(FiscalPrinterState state = {});
    ~FiscalPrinterSimulator();
    FiscalPrinterSimulator(const FiscalPrinterSimulator&) = delete;
    FiscalPrinterSimulator& operator=(const FiscalPrinterSimulator&) = delete;

    // The path a host opens as the printer's serial port.
    QString portPath() const { return m_pty.portPath(); }

    FiscalPrinterState state() const;
    void setState(const FiscalPrinterState& state);
    // Changes the state in place, under the simulator's lock.
    void updateState(const std::function<void(FiscalPrinterState&)>& change);

    // Also starts counting document commands afresh for `faults.document.at`.
    void setFaults(const FiscalPrinterFaults& faults);
    // The power comes back after a cut (the document that was under way is gone).
    void restorePower();
    void setCommandHandler(CommandHandler handler);

    // Another program holds the port: opens by the host fail until released. Call both from one thread.
    void holdPort();
    void releasePort();

    // What the host wrote, what the printer wrote, and the payloads of the host's valid frames, in order.
    QByteArray received() const;
    QByteArray sent() const;
    QList<QByteArray> commands() const;
    void clearLog();

private:
    struct Step
    {
        QByteArray bytes; // written when the step comes up
        std::chrono::milliseconds delay { 0 };
        bool awaitAck = false; // instead of writing, wait for the host's ACK
    };
    using Steps = std::deque<Step>;

    void run();
    std::chrono::milliseconds advanceOutbox();
    void hostBytes(const QByteArray& bytes);
    void hostFrame(const QByteArray& frame);
    void hostGone();
    Steps answer(const QByteArray& payload, const ReplyFault& fault, const ReportShape& shape) const;
    Steps documentCommand(const QByteArray& payload);
    void wake();

    PseudoTerminal m_pty;
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;

    mutable std::mutex m_mutex;
    bool m_stopping = false;
    FiscalPrinterState m_state;
    FiscalPrinterFaults m_faults;
    CommandHandler m_handler;
    QByteArray m_received;
    QByteArray m_sent;
    QList<QByteArray> m_commands;
    int m_documentCommands = 0; // heard since the faults were set
    bool m_faultStruck = false;

    // Simulator thread only.
    QByteArray m_frame;
    bool m_inFrame = false;
    bool m_expectLrc = false;
    Steps m_outbox;
    std::optional<std::chrono::steady_clock::time_point> m_stepSince;
    bool m_ackSeen = false;
    bool m_hostConnected = false;

    std::unique_ptr<QIODevice> m_holder; // the port held open, as another program would
};

} // namespace talmir::sim
