#pragma once

// A barcode scanner that types like a keyboard: a burst of characters ended by Enter, anywhere in the
// window. The hook tells the burst from a person typing, hands the code to its screen and keeps the
// burst out of whatever field has the focus. A screen may claim the scanner for itself (a dialog that
// takes scans while open); the others fall silent meanwhile.
//
// Gaps are measured on the keys' own time stamps (when the keyboard sent them), not on when the window
// got round to them: a window busy for half a second hands over a person's keys all at once, and they
// are still a person's. A key held back as part of a burst that then turns out not to be a scan (a pause,
// another key, no Enter) is given back to the field it was meant for, in order: typing is never lost.
//
//     auto* scanner = new BarcodeScanner([this](const QString& code) { addByBarcode(code); }, {}, this);
//     scanner->setEnabled(!returnMode);

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace talmir::ui {

// Two characters closer than this are a machine typing.
inline constexpr qint64 SCAN_KEY_GAP_MS = 35;
// A longer pause starts a new burst.
inline constexpr qint64 SCAN_RESET_GAP_MS = 120;
inline constexpr int SCAN_MIN_LENGTH = 4;

struct BarcodeScannerOptions
{
    bool enabled = true;
    int minLength = SCAN_MIN_LENGTH;
    bool exclusive = false; // claims the scanner while enabled
    std::function<qint64()> nowMs {}; // milliseconds of a monotonic clock; a steady clock when empty
};

class BarcodeScanner;

// The one process-wide slot of the instance that claimed the scanner, or none.
class ScannerOwnership : public QObject
{
    Q_OBJECT

public:
    static ScannerOwnership& instance();
    const BarcodeScanner* owner() const { return m_owner; }

signals:
    void changed();

private:
    friend class BarcodeScanner;
    void claim(const BarcodeScanner* scanner);
    void release(const BarcodeScanner* scanner);

    const BarcodeScanner* m_owner = nullptr;
};

class BarcodeScanner : public QObject
{
    Q_OBJECT

public:
    BarcodeScanner(
        std::function<void(const QString&)> onScan, BarcodeScannerOptions options = {}, QObject* parent = nullptr);
    ~BarcodeScanner() override;

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_options.enabled; }
    // Listening: enabled, and nobody else owns the scanner.
    bool isActive() const { return m_active; }
    // The burst collected so far is a scan waiting for its Enter: that Enter belongs to the scanner.
    bool holdsScan() const { return m_isScan && m_chars.size() >= m_options.minLength; }

signals:
    void scanned(const QString& code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldKey
    {
        QPointer<QObject> target;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint64 timestamp = 0;
    };

    void reevaluate();
    void clear();
    void restoreSnapshot();
    void hold(QObject* target, const QKeyEvent& key);
    void giveBack();
    qint64 now() const;

    std::function<void(const QString&)> m_onScan;
    BarcodeScannerOptions m_options;
    bool m_active = false;
    QString m_chars;
    qint64 m_lastAt = 0;
    bool m_lastFromStamp = false; // m_lastAt is a key's time stamp, not the clock's
    bool m_isScan = false;
    QList<HeldKey> m_held;
    QTimer m_giveBackTimer;
    QPointer<QWidget> m_snapshotField;
    QString m_snapshotValue;
};

} // namespace talmir::ui
