#pragma once

// The inline form under the sales screen's header that registers the customer whose document was
// typed: a person (cédula) or a company (RIF), with phone, e-mail and address checked as they are left.
//
// Children: "documentField", "nameField", "phoneField", "emailField", "addressField", "registerButton",
// "closeButton", "formTitle", "documentError", "nameError", "phoneError", "emailError", chips "domain-<d>".

#include "pos/field_validators.h"
#include "ui/theme.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;
class QHBoxLayout;

namespace talmir::pos::gui {

struct RegistrationInput
{
    QString document {};
    QString name {};
    QString phone {};
    QString email {};
    QString address {};
};

class CustomerRegistrationForm : public QFrame
{
    Q_OBJECT

public:
    explicit CustomerRegistrationForm(const ui::Theme& theme, QWidget* parent = nullptr);

    // Shows the form for this document, emptied, with the focus on the name.
    void openFor(const QString& document);
    bool canSubmit() const;
    RegistrationInput input() const;
    void setBusy(bool busy);

signals:
    void submitted(const talmir::pos::gui::RegistrationInput& input);
    void cancelled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void submit();
    bool isCompany() const;
    FieldCheck nameCheck() const;

    const ui::Theme& m_theme;
    TouchedFields m_touched;
    bool m_busy = false;
    QLabel* m_title;
    QLabel* m_documentLabel;
    QLabel* m_nameLabel;
    QLineEdit* m_document;
    QLineEdit* m_name;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QLineEdit* m_address;
    QLabel* m_documentError;
    QLabel* m_nameError;
    QLabel* m_phoneError;
    QLabel* m_emailError;
    QWidget* m_chips;
    QPushButton* m_register;
};

} // namespace talmir::pos::gui
