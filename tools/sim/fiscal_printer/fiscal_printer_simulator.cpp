/*
 * Plays the printer's end of a serial line: one thread turns the bytes a host writes into frames,
 * works out each answer, and sends it back with the configured faults applied. Bytes pass from the
 * frame parser to the command dispatch, which queues steps; the loop then plays these out, pausing
 * for delays and for the host's ACK. State, faults, handler and logs are shared with calling
 * threads under one mutex, while the parser and the queue belong to the thread alone and need no
 * lock. The mutex is not recursive, so code that runs with it held must not lock it again.
 */
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QIODevice>

#include <algorithm>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <QSerialPort>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace talmir::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char ETB = 0x17;

// Passed on to poll() as its timeout, where a negative value means no limit.
constexpr milliseconds kForever { -1 };
// While nobody has the port open the pseudo-terminal reports a hang-up on every poll: look again this often.
constexpr milliseconds kIdleLook { 5 };

// XOR of the payload and ETX; STX is left out. For "S1": 0x53 ^ 0x31 = 0x62, then ^ 0x03 = 0x61.
char lrcOf(const QByteArray& payload)
{
    char lrc = 0;
    for (const char byte : payload)
        lrc ^= byte;
    return static_cast<char>(lrc ^ ETX);
}

} // namespace

// The line's side: a pseudo-terminal and a wake-up pipe, watched by one thread. Windows has neither; there
// the pseudo-terminal's constructor throws before any of it runs.
#ifndef Q_OS_WIN

FiscalPrinterSimulator::FiscalPrinterSimulator(FiscalPrinterState state)
    : m_state(std::move(state))
{
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // Started last, once the pipe exists and every member is constructed, because run() uses them
    // at once.
    m_thread = std::thread([this] { run(); });
}

FiscalPrinterSimulator::~FiscalPrinterSimulator()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The thread may be asleep in poll() with no time limit, so setting the flag alone would leave
    // join() waiting. The pipe is closed only after the join, as run() polls it until then.
    wake();
    m_thread.join();
    m_holder.reset();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void FiscalPrinterSimulator::holdPort()
{
    auto holder = std::make_unique<QSerialPort>(portPath());
    if (!holder->open(QIODevice::ReadWrite))
        throw std::runtime_error("the simulator could not hold its own port: " + holder->errorString().toStdString());
    // Stored only after a successful open, so a failure leaves the previous holder as it was.
    m_holder = std::move(holder);
}

void FiscalPrinterSimulator::releasePort()
{
    m_holder.reset();
}

void FiscalPrinterSimulator::wake()
{
    const char byte = 1;
    // The result can be ignored when the pipe is full: it is then already readable and wakes
    // poll() just the same.
    [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
}

// Each round sends what is due, then takes host bytes, then looks for a hang-up, and sleeps only
// when there is neither. The stop flag is checked at the top, so every branch leads back to it.
void FiscalPrinterSimulator::run()
{
    const auto drainWake = [this] {
        char buffer[64];
        // Ends because the pipe is non-blocking: read() returns -1 once it is empty. Bytes left
        // behind would make the next poll() return at once.
        while (::read(m_wake[0], buffer, sizeof buffer) > 0) { }
    };
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        const milliseconds wait = advanceOutbox();

        pollfd line { m_pty.controlFd(), POLLIN, 0 };
        ::poll(&line, 1, 0);
        // Input is tested before the hang-up, so bytes the host wrote just before closing are
        // still handled.
        if (line.revents & POLLIN) {
            hostBytes(m_pty.read());
            continue;
        }
        if (line.revents & (POLLHUP | POLLERR)) {
            hostGone();
            // Sleeps on the wake pipe alone, since the hung-up line would end the poll at once and
            // spin the loop. With nothing queued it waits 5 ms; with a step due in 2 ms, 2 ms.
            pollfd stop { m_wake[0], POLLIN, 0 };
            ::poll(&stop, 1, int((wait == kForever ? kIdleLook : std::min(wait, kIdleLook)).count()));
            drainWake();
            continue;
        }
        // Sleeps until the host writes, a wake-up comes, or the next queued step is due.
        pollfd both[2] = { { m_pty.controlFd(), POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        ::poll(both, 2, int(wait.count()));
        drainWake();
    }
}

#else

FiscalPrinterSimulator::FiscalPrinterSimulator(FiscalPrinterState state)
    : m_state(std::move(state))
{ }

// No thread was started here, so there is nothing to join.
FiscalPrinterSimulator::~FiscalPrinterSimulator() = default;

void FiscalPrinterSimulator::holdPort()
{
    throw std::runtime_error("no pseudo-terminal on Windows");
}

void FiscalPrinterSimulator::releasePort() { }

void FiscalPrinterSimulator::wake() { }

void FiscalPrinterSimulator::run() { }

#endif

FiscalPrinterState FiscalPrinterSimulator::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void FiscalPrinterSimulator::setState(const FiscalPrinterState& state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

// `change` runs with the mutex held, so it must work on its argument and not call back into the
// simulator's locking functions, which would deadlock.
void FiscalPrinterSimulator::updateState(const std::function<void(FiscalPrinterState&)>& change)
{
    std::lock_guard lock(m_mutex);
    change(m_state);
}

// Clearing the struck flag with the count lets a one-time fault strike again, even when the same
// faults are set twice.
void FiscalPrinterSimulator::setFaults(const FiscalPrinterFaults& faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
    m_documentCommands = 0;
    m_faultStruck = false;
}

void FiscalPrinterSimulator::restorePower()
{
    std::lock_guard lock(m_mutex);
    m_state.powered = true;
}

// An empty handler gives the commands back to documentCommand().
void FiscalPrinterSimulator::setCommandHandler(CommandHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

QByteArray FiscalPrinterSimulator::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QByteArray FiscalPrinterSimulator::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

// A command is listed before it is carried out, so refused and unanswered ones appear too.
QList<QByteArray> FiscalPrinterSimulator::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void FiscalPrinterSimulator::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_sent.clear();
    m_commands.clear();
}

// Plays steps from the front of the queue until one has to wait, and returns how long that is, or
// kForever when the queue is empty. A step's time runs from when it reaches the front, not from
// when it was queued, so delays add up along an answer.
milliseconds FiscalPrinterSimulator::advanceOutbox()
{
    while (!m_outbox.empty()) {
        const auto now = SteadyClock::now();
        if (!m_stepSince)
            m_stepSince = now;
        const Step& step = m_outbox.front();
        if (step.awaitAck) {
            if (m_ackSeen) {
                m_outbox.pop_front();
                m_stepSince.reset();
                continue;
            }
            milliseconds ackTimeout;
            {
                std::lock_guard lock(m_mutex);
                ackTimeout = m_faults.ackTimeout;
            }
            const auto limit = *m_stepSince + ackTimeout;
            if (now >= limit) {
                // No ACK: the printer abandons the rest of the answer.
                m_outbox.clear();
                m_stepSince.reset();
                break;
            }
            // Rounded up, so that 0.4 ms left becomes 1 ms rather than a zero timeout that would
            // keep the loop spinning.
            return std::chrono::ceil<milliseconds>(limit - now);
        }
        const auto due = *m_stepSince + step.delay;
        if (now < due)
            return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(due - now));
        // Forgets earlier ACKs, so that a following wait is met only by one read after this step.
        m_ackSeen = false;
        if (!step.bytes.isEmpty()) {
            // Logged before the write: a host that has read the bytes may ask for the log at once.
            {
                std::lock_guard lock(m_mutex);
                m_sent += step.bytes;
            }
            m_pty.write(step.bytes);
        }
        m_outbox.pop_front();
        m_stepSince.reset();
    }
    return kForever;
}

// The parser's position is kept in members, so a frame may arrive split over several reads. The
// lock is dropped before the loop because hostFrame() takes it itself.
void FiscalPrinterSimulator::hostBytes(const QByteArray& bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_received += bytes;
        if (!m_state.powered) {
            m_frame.clear();
            m_inFrame = m_expectLrc = false;
            return;
        }
    }
    for (const char byte : bytes) {
        if (m_inFrame) {
            m_frame += byte;
            // The byte after ETX is the check byte whatever its value, even if it equals STX or
            // ETX.
            if (m_expectLrc) {
                m_inFrame = m_expectLrc = false;
                hostFrame(std::exchange(m_frame, {}));
            } else if (byte == ETX) {
                m_expectLrc = true;
            }
            continue;
        }
        switch (byte) {
        case STX:
            m_inFrame = true;
            m_frame = QByteArray(1, STX);
            break;
        case ENQ: {
            std::lock_guard lock(m_mutex);
            // Checked again because a frame earlier in the same bytes may have cut the power.
            if (!m_state.powered)
                break;
            const Steps steps = answer(m_state.enqPayload(), m_faults.enq, {});
            m_outbox.insert(m_outbox.end(), steps.begin(), steps.end());
            break;
        }
        case ACK:
            m_ackSeen = true;
            break;
        default:
            break; // noise
        }
    }
}

// Needs at least STX, ETX and the check byte, which hostBytes() ensures. The mutex stays held
// through the handler and documentCommand().
void FiscalPrinterSimulator::hostFrame(const QByteArray& frame)
{
    const QByteArray payload = frame.mid(1, frame.size() - 3);
    std::lock_guard lock(m_mutex);
    if (!m_state.powered)
        return; // the power went while the frame came in
    // A damaged frame gets NAK before it is logged or counted, so it does not shift the command
    // number a fault waits for.
    if (lrcOf(payload) != frame.back()) {
        m_outbox.push_back({ QByteArray(1, NAK) });
        return;
    }
    m_commands.append(payload);
    Steps steps;
    if (payload == "S1") {
        steps = answer(m_state.statusPayload(), m_faults.status, {});
    } else if (payload == "U0X") {
        steps = answer(m_state.xReportPayload(), m_faults.report, m_faults.reportShape);
    } else if (payload == "U0Z") {
        steps = answer(m_state.zReportPayload(), m_faults.report, m_faults.reportShape);
    } else if (m_handler) {
        if (const auto reply = m_handler(payload, m_state))
            steps.push_back({ *reply });
    } else {
        steps = documentCommand(payload);
    }
    m_outbox.insert(m_outbox.end(), steps.begin(), steps.end());
}

// Called with the mutex held. With `at` = 2, the first command after setFaults() runs normally and
// the second strikes; status and report reads never reach this count.
FiscalPrinterSimulator::Steps FiscalPrinterSimulator::documentCommand(const QByteArray& payload)
{
    ++m_documentCommands;
    const std::optional<CommandFault>& fault = m_faults.document.at;
    bool strikes = false;
    if (fault && !m_faultStruck) {
        if (fault->at == CommandFault::kCompletingCommand) {
            // Whether this command completes a document: try it on a copy.
            FiscalPrinterState trial = m_state;
            carryOutCommand(payload, trial);
            strikes = trial.printed.size() > m_state.printed.size() && !trial.document;
        } else {
            strikes = fault->at == m_documentCommands;
        }
    }
    DocumentFaults faults = m_faults.document;
    // The single fault is applied here; the lasting ones, `replyLost` and `refuse`, still go along
    // with the command.
    faults.at.reset();
    Steps steps;
    if (!strikes) {
        if (const auto reply = carryOutCommand(payload, m_state, faults))
            steps.push_back({ *reply });
        return steps;
    }
    m_faultStruck = true;
    switch (fault->kind) {
    case CommandFault::Kind::NoAnswer:
        break;
    case CommandFault::Kind::PaperOut:
        m_state.paperOut = true;
        if (const auto reply = carryOutCommand(payload, m_state, faults))
            steps.push_back({ *reply });
        break;
    case CommandFault::Kind::PowerCut:
        m_state.powered = false;
        m_state.document.reset();
        m_outbox.clear();
        break;
    case CommandFault::Kind::PowerCutAfter:
        // Carried out before the document is dropped, so a completing command still prints.
        carryOutCommand(payload, m_state, faults);
        m_state.powered = false;
        m_state.document.reset();
        m_outbox.clear();
        break;
    case CommandFault::Kind::ReplyLost:
        carryOutCommand(payload, m_state, faults);
        break;
    case CommandFault::Kind::SlowAnswer:
        if (const auto reply = carryOutCommand(payload, m_state, faults))
            steps.push_back({ *reply, fault->delay });
        break;
    }
    return steps;
}

// Only the line's side is reset. The printer's state stays, so a document under way survives the
// host closing and reopening the port.
void FiscalPrinterSimulator::hostGone()
{
    // The host closed the port: what it had not heard yet is lost with the line.
    m_outbox.clear();
    m_stepSince.reset();
    m_frame.clear();
    m_inFrame = m_expectLrc = false;
}

// Only plans the answer; advanceOutbox() writes it later.
FiscalPrinterSimulator::Steps FiscalPrinterSimulator::answer(
    const QByteArray& payload, const ReplyFault& fault, const ReportShape& shape) const
{
    Steps steps;
    if (fault.silent)
        return steps;
    if (fault.rawAnswer) {
        steps.push_back({ *fault.rawAnswer, fault.delay });
        return steps;
    }
    // Queued even when `before` is empty, because this step carries the delay of the whole answer.
    steps.push_back({ fault.before, fault.delay });
    const Step awaitAck { {}, milliseconds(0), true };

    // At least one block and no more than there are bytes; the inner max keeps the bounds valid
    // for an empty payload.
    const qsizetype blocks = std::clamp<qsizetype>(shape.blocks, 1, std::max<qsizetype>(1, payload.size()));
    qsizetype offset = 0;
    for (qsizetype i = 0; i < blocks; ++i) {
        const bool last = i == blocks - 1;
        // The last block takes the remainder: 10 bytes in 3 blocks go out as 3, 3 and 4.
        const qsizetype size = last ? payload.size() - offset : payload.size() / blocks;
        const QByteArray block = payload.mid(offset, size);
        if (last && fault.eot) {
            steps.push_back({ QByteArray(1, EOT) });
            break;
        }
        const QByteArray body = last && fault.truncated ? block.left(block.size() / 2) : block;
        QByteArray out(1, STX);
        for (qsizetype j = 0; j < body.size(); ++j) {
            // The offset counts over the whole payload, not the block. What is built so far goes
            // out first, and the rest of the block follows only after the ACK.
            if (shape.enqAt && *shape.enqAt == offset + j) {
                steps.push_back({ out });
                steps.push_back({ QByteArray(1, ENQ) });
                steps.push_back(awaitAck);
                out.clear();
            }
            out += body[j];
        }
        if (last && fault.truncated) {
            steps.push_back({ out });
            break;
        }
        out += last ? ETX : ETB;
        char lrc = lrcOf(block);
        // XOR with a nonzero value always changes the byte, so the check is sure to be wrong.
        if (last && fault.badLrc)
            lrc ^= 0x5A;
        if (!(last && fault.missingLrc))
            out += lrc;
        if (last)
            out += fault.after;
        steps.push_back({ out });
        if (!last) {
            steps.push_back(awaitAck);
            if (!shape.betweenBlocks.isEmpty())
                steps.push_back({ shape.betweenBlocks });
        }
        offset += size;
    }
    return steps;
}

} // namespace talmir::sim
