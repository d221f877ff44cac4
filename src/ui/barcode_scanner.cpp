#include "ui/barcode_scanner.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <chrono>
#include <limits>
#include <utility>

namespace talmir::ui {

namespace {

QString textOf(QWidget* field)
{
    if (auto* line = qobject_cast<QLineEdit*>(field))
        return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(field))
        return rich->toPlainText();
    return {};
}

bool isTextField(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)
        || qobject_cast<QTextEdit*>(widget);
}

bool insideDialog(QWidget* widget)
{
    return widget && qobject_cast<QDialog*>(widget->window());
}

// Keys that only change the next one (a scanner sends Shift for capitals): they never end a burst.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Set while a held key is handed back, so that no scanner takes it again.
thread_local bool givingBack = false;

} // namespace

ScannerOwnership& ScannerOwnership::instance()
{
    static ScannerOwnership ownership;
    return ownership;
}

void ScannerOwnership::claim(const BarcodeScanner* scanner)
{
    if (m_owner == scanner)
        return;
    m_owner = scanner;
    emit changed();
}

void ScannerOwnership::release(const BarcodeScanner* scanner)
{
    if (m_owner != scanner)
        return;
    m_owner = nullptr;
    emit changed();
}

BarcodeScanner::BarcodeScanner(
    std::function<void(const QString&)> onScan, BarcodeScannerOptions options, QObject* parent)
    : QObject(parent)
    , m_onScan(std::move(onScan))
    , m_options(std::move(options))
{
    // A burst that never got its Enter was a person after all.
    m_giveBackTimer.setSingleShot(true);
    m_giveBackTimer.setInterval(int(SCAN_RESET_GAP_MS));
    connect(&m_giveBackTimer, &QTimer::timeout, this, &BarcodeScanner::giveBack);
    connect(&ScannerOwnership::instance(), &ScannerOwnership::changed, this, &BarcodeScanner::reevaluate);
    if (m_options.exclusive && m_options.enabled)
        ScannerOwnership::instance().claim(this);
    reevaluate();
}

BarcodeScanner::~BarcodeScanner()
{
    giveBack();
    if (qApp)
        qApp->removeEventFilter(this);
    disconnect(&ScannerOwnership::instance(), nullptr, this, nullptr);
    ScannerOwnership::instance().release(this);
}

void BarcodeScanner::setEnabled(bool enabled)
{
    if (m_options.enabled == enabled)
        return;
    m_options.enabled = enabled;
    if (m_options.exclusive) {
        if (enabled)
            ScannerOwnership::instance().claim(this);
        else
            ScannerOwnership::instance().release(this);
    }
    reevaluate();
}

void BarcodeScanner::reevaluate()
{
    const BarcodeScanner* owner = ScannerOwnership::instance().owner();
    const bool active = m_options.enabled && (!owner || owner == this);
    if (active == m_active)
        return;
    m_active = active;
    giveBack();
    clear();
    if (!qApp)
        return;
    if (active)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

qint64 BarcodeScanner::now() const
{
    if (m_options.nowMs)
        return m_options.nowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void BarcodeScanner::clear()
{
    m_chars.clear();
    m_isScan = false;
    m_held.clear();
    m_giveBackTimer.stop();
    m_snapshotField.clear();
    m_snapshotValue.clear();
}

void BarcodeScanner::restoreSnapshot()
{
    QWidget* field = m_snapshotField.data();
    if (!field || textOf(field) == m_snapshotValue)
        return;
    // setText and setPlainText emit the field's change signals, so forms bound to them follow.
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setText(m_snapshotValue);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        plain->setPlainText(m_snapshotValue);
    else if (auto* rich = qobject_cast<QTextEdit*>(field))
        rich->setPlainText(m_snapshotValue);
}

void BarcodeScanner::hold(QObject* target, const QKeyEvent& key)
{
    m_held.append({ target, key.key(), key.modifiers(), key.text(), key.timestamp() });
    m_giveBackTimer.start();
}

void BarcodeScanner::giveBack()
{
    m_giveBackTimer.stop();
    const QList<HeldKey> held = std::exchange(m_held, {});
    const bool outer = givingBack;
    givingBack = true;
    for (const HeldKey& key : held) {
        if (!key.target)
            continue;
        QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.text);
        press.setTimestamp(key.timestamp);
        QCoreApplication::sendEvent(key.target, &press);
        QKeyEvent release(QEvent::KeyRelease, key.key, key.modifiers, key.text);
        release.setTimestamp(key.timestamp);
        if (key.target)
            QCoreApplication::sendEvent(key.target, &release);
    }
    givingBack = outer;
}

bool BarcodeScanner::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_active || givingBack)
        return false;
    // A key reaches the application's filters once per widget it is offered to (the window, the
    // focused field, its parents when ignored): only the first widget's delivery counts.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus ? widget != focus : !widget->isWindow())
        return false;

    auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key()))
        return false;
    // Whatever the scanner held goes back before any other key: the field gets its keys in order.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        giveBack();
        return false;
    }
    const BarcodeScanner* owner = ScannerOwnership::instance().owner();
    if (owner != this && insideDialog(focus)) {
        giveBack();
        return false;
    }

    // The key's own time stamp when it has one; the clock for keys made without (tests, other programs).
    const bool fromStamp = key->timestamp() != 0;
    const qint64 at = fromStamp ? qint64(key->timestamp()) : now();
    const qint64 gap = m_chars.isEmpty() || fromStamp != m_lastFromStamp ? std::numeric_limits<qint64>::max()
                                                                         : std::max<qint64>(0, at - m_lastAt);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (holdsScan() && gap <= SCAN_RESET_GAP_MS) {
            const QString code = m_chars;
            m_held.clear();
            m_giveBackTimer.stop();
            restoreSnapshot();
            clear();
            if (m_onScan)
                m_onScan(code);
            emit scanned(code);
            return true;
        }
        giveBack();
        clear();
        return false;
    }
    const QString text = key->text();
    if (text.size() != 1 || !text.at(0).isPrint()) {
        giveBack();
        clear();
        return false;
    }
    // A burst is a run of keys closer than a person types; a longer gap starts another one.
    if (gap >= SCAN_KEY_GAP_MS) {
        giveBack();
        clear();
        if (isTextField(focus)) {
            m_snapshotField = focus;
            m_snapshotValue = textOf(focus);
        }
    }
    m_chars.append(text);
    m_lastAt = at;
    m_lastFromStamp = fromStamp;
    if (m_chars.size() >= 2) {
        m_isScan = true;
        hold(widget, *key);
        return true;
    }
    return false;
}

} // namespace talmir::ui
