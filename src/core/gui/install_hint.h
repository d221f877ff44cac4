#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace talmir {

class Notices;
namespace ui {
class ShortcutKeys;
}

// While `screen` is shown, Ctrl+Alt+I (with "i" or "I") is taken from the whole window and shows
// `text` as an informational notice for 8 s; a second press replaces it (id "aviso-instalacion").
// The station's equipment settings that this key opens exist only inside the signed-in frame.
class InstallHint : public QObject
{
    Q_OBJECT

public:
    InstallHint(QWidget* screen, QString text, Notices& notices);
    ~InstallHint() override;

    const QString& text() const { return m_text; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void take();
    void release();
    void show();

    QPointer<QWidget> m_screen;
    QString m_text;
    Notices& m_notices;
    ui::ShortcutKeys* m_keys = nullptr;
};

} // namespace talmir
