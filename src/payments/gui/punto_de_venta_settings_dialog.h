#pragma once

#include "core/liveness.h"
#include "payments/card_terminal_menu.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <memory>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

// The form of an action with fields: each field keeps only what its format allows, shows its own error once
// something is typed in it (its hint until then), and "Continuar" waits until every field is right.
class MenuFormDialog : public QDialog
{
    Q_OBJECT

public:
    MenuFormDialog(const MenuAction& action, QDate today, Notices& notices, QWidget* parent = nullptr);

    MenuValues values() const { return m_values; }
    // The first field's error, or none when the form can go on.
    std::optional<QString> firstError() const;

private:
    void refresh();

    MenuAction m_action;
    QDate m_today;
    MenuValues m_values;
    QHash<QString, bool> m_touched;
    QHash<QString, QLabel*> m_notes;
    QLabel* m_blocking = nullptr;
    QPushButton* m_continue = nullptr;
};

// The card-terminal provider's menu: its sections as full-width buttons, one action at a time, and the last
// result as a notice with the voucher and a button to print it.
class PuntoDeVentaSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // `servicios` are the till's services (the set-up checklist hands in the live list).
    PuntoDeVentaSettingsDialog(CardTerminalMenu& menu, const ui::Theme& theme, bool instalacion,
        const QStringList& servicios, QWidget* parent = nullptr);
    ~PuntoDeVentaSettingsDialog() override;

    // Nothing to show: no provider, or no section for this mode and these services.
    bool isEmpty() const { return m_sections.isEmpty(); }
    bool running() const { return !m_running.isEmpty(); }
    const std::optional<AgentResult>& lastResult() const { return m_result; }
    // The form or confirmation open now, if any.
    QDialog* openPrompt() const { return m_prompt; }

    void startAction(const QString& key);
    // Not while an action runs: the agent or the server is still answering it.
    void reject() override;

signals:
    void actionFinished(const QString& key);
    void printed();

private:
    QCoro::Task<> runAction(MenuAction action, MenuValues values);
    QCoro::Task<> printVoucher();
    void showResult(const MenuAction& action, const AgentResult& result);
    void setRunning(const QString& key);
    const MenuAction* findAction(const QString& key) const;

    CardTerminalMenu& m_menu;
    QList<MenuSection> m_sections;
    QHash<QString, QPushButton*> m_buttons;
    QString m_running;
    QString m_resultLabel;
    std::optional<AgentResult> m_result;
    QPointer<QDialog> m_prompt;
    QFrame* m_resultBox = nullptr;
    QPushButton* m_print = nullptr;
    QPlainTextEdit* m_voucher = nullptr;
    QPushButton* m_close = nullptr;
    Liveness m_liveness;
};

} // namespace talmir::payments
