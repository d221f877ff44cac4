#pragma once

#include "core/liveness.h"
#include "fiscal/gui/preprinted_note_form_dialog.h"
#include "fiscal/pending_note_printing.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QFrame;

namespace talmir {
class BackendClient;
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

class NoteRowDelegate;
class PendingNotesModel;

struct PendingFiscalNotesContext
{
    PendingNotesDesk& desk;
    Notices& notices;
    QString branchId;
    QString terminalId;
};

// "Notas fiscales pendientes": the notes the server left for this till, loaded when the dialog opens and on
// "Refrescar". A row's button ("Imprimir", or "Registrar en formato" for a contingency note) is pressed by
// a click or by Enter on the row; one note prints at a time. "Cerrar" (or Esc) closes and forgets the list.
//
// Children: "notesList", "emptyText", "loadWarning", "loading", "refreshButton", "closeButton".
class PendingFiscalNotesDialog : public QDialog
{
    Q_OBJECT
public:
    PendingFiscalNotesDialog(PendingFiscalNotesContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~PendingFiscalNotesDialog() override;

    QListView* list() const { return m_list; }
    bool isBusy() const { return m_loading || m_printing; }
    // The pre-printed form open over this dialog, if any.
    PreprintedNoteFormDialog* form() const { return m_form; }

public slots:
    void reload();
    void done(int result) override;

signals:
    void loaded();
    // A note's print ended (printed or not).
    void printEnded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runPrint(PendingNote note);
    void act(int row);
    void showState();

    PendingFiscalNotesContext m_context;
    const ui::Theme& m_theme;
    PendingNotesList m_state;
    bool m_loading = false;
    bool m_printing = false;
    Liveness m_liveness;

    PendingNotesModel* m_model;
    NoteRowDelegate* m_delegate;
    QListView* m_list;
    QLabel* m_empty;
    QFrame* m_warning;
    QWidget* m_warningHolder;
    QWidget* m_spinner;
    QPushButton* m_refresh;
    QPushButton* m_close;
    QPointer<PreprintedNoteFormDialog> m_form;
};

} // namespace talmir::fiscal
