/*
 * Builds the document dialog and wraps it in a coroutine prompt. A click on a method or on the
 * defer button stores a choice and accepts, while Cancel and Escape reject. The coroutine opens
 * the dialog through awaitDialog(), reads the stored choice only after an accept, and then
 * schedules the dialog for deletion. A default-constructed DocumentChoice therefore stands for
 * cancellation.
 */
#include "pos/gui/document_choice_dialog.h"

#include "pos/gui/dialog_await.h"
#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

constexpr int kDialogWidth = 440;

QPushButton* bigButton(const QString& icon, const QString& text, const ui::Theme& theme, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setIcon(ui::appIcon(icon));
    button->setIconSize(QSize(theme.px(22), theme.px(22)));
    button->setMinimumHeight(theme.px(52));
    QFont font = theme.font(ui::TextStyle::Body1);
    font.setBold(true);
    button->setFont(font);
    // With autoDefault set, Enter presses whichever large button has the focus.
    button->setAutoDefault(true);
    return button;
}

} // namespace

DocumentChoiceDialog::DocumentChoiceDialog(
    const QList<DocumentOption>& options, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"documentChoiceDialog"_s);
    setWindowTitle(u"Documento"_s);
    setFixedWidth(theme.px(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:document"_s, 24, -1, this));
    auto* title = ui::plainLabel(u"Documento"_s, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* text = ui::plainLabel(options.isEmpty()
            ? u"Esta estación no tiene máquina fiscal vinculada: la factura queda para después."_s
            : u"¿Qué documento entregar al cliente?"_s,
        this);
    text->setObjectName(u"documentText"_s);
    text->setWordWrap(true);
    layout->addWidget(text);

    QPushButton* first = nullptr;
    for (const DocumentOption& option : options) {
        auto* button = bigButton(u"pos:printer"_s, option.label, theme, this);
        button->setObjectName(u"methodButton"_s);
        button->setProperty("key", option.key);
        // The key is captured by value, because the options list belongs to the caller and may be
        // gone by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, key = option.key] {
            answer({ DocumentChoice::Kind::Method, key });
        });
        layout->addWidget(button);
        // Stays null when there are no methods, and the focus then falls to the defer button
        // below.
        if (!first)
            first = button;
    }
    auto* defer = bigButton(u"pos:clock"_s, u"Facturar después"_s, theme, this);
    defer->setObjectName(u"deferButton"_s);
    connect(defer, &QPushButton::clicked, this, [this] { answer({ DocumentChoice::Kind::Defer, {} }); });
    layout->addWidget(defer);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(u"Cancelar"_s, this);
    cancel->setObjectName(u"cancelButton"_s);
    // Kept out of the autoDefault buttons, so Enter does not make Cancel the dialog's default when
    // it has the focus.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    layout->addLayout(row);

    QPushButton* focus = first ? first : defer;
    focus->setDefault(true);
    focus->setFocus(Qt::OtherFocusReason);
}

void DocumentChoiceDialog::answer(DocumentChoice choice)
{
    // Stored before accept(), so whatever reacts to the dialog's signals already finds the choice.
    m_choice = choice;
    accept();
}

namespace {

// The parameters are taken by value: a coroutine outlives the call that started it, and references
// could dangle across the co_await.
QCoro::Task<DocumentChoice> askWithDialog(QList<DocumentOption> options, ui::Theme theme, QPointer<QWidget> parent)
{
    QPointer<DocumentChoiceDialog> dialog = new DocumentChoiceDialog(options, theme, parent);
    const QPointer<QDialog> shown(dialog.data());
    const int result = co_await awaitDialog(shown);
    DocumentChoice choice; // closing the dialog cancels
    // The parent window may have deleted the dialog during the wait. The choice is then the
    // cancelled one and there is nothing left to delete.
    if (dialog) {
        if (result == QDialog::Accepted)
            choice = dialog->choice();
        dialog->deleteLater();
    }
    co_return choice;
}

} // namespace

DocumentChoicePrompt documentChoiceDialogPrompt(const ui::Theme& theme, QWidget* parent)
{
    // The theme is copied and the window is held weakly, since the prompt can be called long after
    // this function returned.
    return [theme, window = QPointer<QWidget>(parent)](QList<DocumentOption> options) -> QCoro::Task<DocumentChoice> {
        return askWithDialog(options, theme, window);
    };
}

} // namespace talmir::pos::gui
