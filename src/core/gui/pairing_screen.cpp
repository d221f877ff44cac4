/*
 * Builds the pairing card and ties its two fields to a PairingForm, which holds the state. Edited
 * text goes to the form first, and what the form keeps is written back to the field. Enter in the
 * code field and the button both end in submit(). When the form reports a change, render() sets
 * the button, the read-only state and the error line from it; the form's paired signal is passed
 * on as the screen's own.
 */
#include "core/gui/pairing_screen.h"

#include "core/gui/auth_widgets.h"
#include "core/gui/install_hint.h"
#include "core/notices.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Puts the filtered text back into the field, keeping the cursor where the typing was.
void applyFilter(QLineEdit* field, const QString& filtered)
{
    // Rewriting an unchanged text would still drop the selection and the undo history, so equal
    // text is left alone.
    if (field->text() == filtered)
        return;
    const int removed = field->text().size() - filtered.size();
    // Worked out before setText(), which moves the cursor to the end. If "my shop" with the cursor
    // at 3 is filtered to "myshop", removed is 1 and the cursor returns to 2; a cursor nearer the
    // start than the number removed stops at 0.
    const int cursor = std::max(0, field->cursorPosition() - std::max(0, removed));
    field->setText(filtered);
    field->setCursorPosition(std::min(cursor, int(filtered.size())));
}

} // namespace

PairingScreen::PairingScreen(PairingService& service, Notices& notices, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_form(service, &notices)
{
    setObjectName(u"pairingScreen"_s);
    auto* card = authui::centredCard(this, maxCardWidth, u"muted"_s);

    auto* iconBox = new QLabel;
    iconBox->setObjectName(u"pairingIcon"_s);
    iconBox->setFixedSize(64, 64);
    iconBox->setAlignment(Qt::AlignCenter);
    iconBox->setPixmap(authui::screenIconPixmap(u"monitor"_s, 32, theme.colors.primary.main));
    iconBox->setProperty("iconTile", u"primary"_s);
    card->addWidget(iconBox, 0, Qt::AlignHCenter);

    auto* title = new QLabel(u"Vincule esta estación con su farmacia"_s);
    title->setObjectName(u"pairingTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H5));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    card->addWidget(title);

    auto* intro = new QLabel(u"Escriba el subdominio de su farmacia y el código que generó el encargado. Así esta "
                             u"computadora queda como una estación de venta de su tienda."_s);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignCenter);
    ui::setTone(intro, u"secondary"_s);
    card->addWidget(intro);

    auto* once = new authui::AlertBox(ui::ColorRole::Info);
    once->setMessage(u"Se vincula una sola vez. Desde entonces, cada cajero sólo ingresa con su cuenta y abre su "
                     u"jornada."_s);
    card->addWidget(once);

    m_subdomain = new QLineEdit;
    m_subdomain->setObjectName(u"subdomainField"_s);
    m_subdomain->setPlaceholderText(u"mifarmacia"_s);
    authui::markPrivate(m_subdomain);
    auto* subdomainHelp = new authui::HelpLine(theme);
    subdomainHelp->showHelp(u"Es la primera parte de la dirección con que su farmacia entra al administrativo."_s);
    authui::addField(card, u"Farmacia (subdominio)"_s, m_subdomain, subdomainHelp, theme);

    m_code = new QLineEdit;
    m_code->setObjectName(u"codeField"_s);
    m_code->setPlaceholderText(u"ABC-DEF-GHI"_s);
    // The field's own limit counts UTF-16 units; the form keeps 11 characters, emoji and all.
    m_code->setMaxLength(PAIRING_CODE_LENGTH * 2);
    m_code->setAlignment(Qt::AlignCenter);
    auto codeFont = theme.monoFont(22, QFont::Bold);
    codeFont.setPixelSize(22);
    // Adds 3.3 pixels between characters (22 * 0.15), in proportion to the pixel size set above;
    // the two have to change together.
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 22 * 0.15);
    m_code->setFont(codeFont);
    authui::markPrivate(m_code);
    m_codeHelp = new authui::HelpLine(theme);
    m_codeHelp->setObjectName(u"codeHelp"_s);
    authui::addField(card, u"Código de emparejamiento"_s, m_code, m_codeHelp, theme);

    m_button = authui::primaryButton(u"Vincular estación"_s, u"pairButton"_s);
    card->addWidget(m_button);

    card->addWidget(authui::centredNote(u"¿No tiene código? Pídaselo al encargado: lo genera en el administrativo, en "
                                        u"Empresa → Estaciones de venta → esta estación, «Generar código»."_s,
        theme));
    card->addWidget(authui::centredNote(u"Ctrl+Alt+I todavía no sirve aquí. Al vincular puede ajustar las impresoras y "
                                        u"el pinpad; para volver más tarde, ingrese y pulse Ctrl+Alt+I."_s,
        theme));

    m_hint = new InstallHint(this, PairingForm::installHintText, notices);

    // textEdited fires for the user's edits and not for setText(), so applyFilter() writing the
    // field back does not start this handler again.
    connect(m_subdomain, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_form.setSubdomain(text);
        applyFilter(m_subdomain, m_form.subdomain());
    });
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_form.setCode(text);
        applyFilter(m_code, m_form.code());
    });
    connect(m_subdomain, &QLineEdit::returnPressed, m_code, qOverload<>(&QWidget::setFocus));
    connect(m_code, &QLineEdit::returnPressed, this, &PairingScreen::submit);
    connect(m_button, &QPushButton::clicked, this, &PairingScreen::submit);
    connect(&m_form, &PairingForm::changed, this, &PairingScreen::render);
    connect(&m_form, &PairingForm::paired, this, &PairingScreen::paired);
    // No change has been signalled to the screen yet, so the first button state and help line are
    // set by a direct call.
    render();
}

void PairingScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A screen shown again with a subdomain already entered does not pull the focus back to this
    // field.
    if (m_subdomain->text().isEmpty())
        m_subdomain->setFocus(Qt::OtherFocusReason);
}

void PairingScreen::submit()
{
    // Enter in the code field arrives here even while the button is disabled, so the form is asked
    // again.
    if (!m_form.canSubmit())
        return;
    m_form.submit();
}

void PairingScreen::render()
{
    const bool busy = m_form.busy();
    m_button->setEnabled(m_form.canSubmit());
    m_button->setText(busy ? u"Vinculando…"_s : u"Vincular estación"_s);
    // Read-only, unlike disabled, leaves the focus and the cursor in place while the answer is
    // awaited.
    m_subdomain->setReadOnly(busy);
    m_code->setReadOnly(busy);
    // The code's help line is the place for the form's error, whichever field it concerns; without
    // an error the line is emptied.
    if (const auto error = m_form.error())
        m_codeHelp->showMessage(*error, ui::ColorRole::Error);
    else
        m_codeHelp->showHelp(QString());
}

} // namespace talmir
