#include "ui/barcode_scanner.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <chrono>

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
    connect(&ScannerOwnership::instance(), &ScannerOwnership::changed, this, &BarcodeScanner::reevaluate);
    if (m_options.exclusive && m_options.enabled)
        ScannerOwnership::instance().claim(this);
    reevaluate();
}

BarcodeScanner::~BarcodeScanner()
{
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

bool BarcodeScanner::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_active)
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
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const BarcodeScanner* owner = ScannerOwnership::instance().owner();
    if (owner != this && insideDialog(focus))
        return false;

    const qint64 at = now();
    const qint64 gap = at - m_lastAt;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (m_chars.size() >= m_options.minLength && m_isScan) {
            const QString code = m_chars;
            restoreSnapshot();
            clear();
            if (m_onScan)
                m_onScan(code);
            emit scanned(code);
            return true;
        }
        clear();
        return false;
    }
    const QString text = key->text();
    if (text.size() != 1 || !text.at(0).isPrint())
        return false;
    if (gap > SCAN_RESET_GAP_MS)
        clear();
    if (m_chars.isEmpty()) {
        m_snapshotField.clear();
        if (isTextField(focus)) {
            m_snapshotField = focus;
            m_snapshotValue = textOf(focus);
        }
    }
    m_chars.append(text);
    m_lastAt = at;
    if (m_chars.size() >= 2 && gap < SCAN_KEY_GAP_MS) {
        m_isScan = true;
        return true;
    }
    return false;
}

} // namespace talmir::ui
