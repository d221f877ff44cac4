#pragma once

// The written justification every credit or debit note carries for the tax authority: fixed reason
// templates whose bracketed blanks the cashier must replace, and the rules of choosing one. Shared by the
// debit-note dialog and the return flow's reason dialog.

#include <QList>
#include <QString>

namespace talmir::fiscal {

struct NoteTemplate
{
    QString key;
    QString label; // shown in the selector
    QString templateText; // with "${doc}" and "${product}"; empty: free text
};

// The key of the free-text reason in both lists.
inline const QString OTHER_REASON_KEY = QStringLiteral("otro");
// The credit-note key of goods returned.
inline const QString RETURN_REASON_KEY = QStringLiteral("devolucion");

// Credit-note reasons, in the selector's order.
const QList<NoteTemplate>& creditNoteTemplates();
// Debit-note reasons, in the selector's order.
const QList<NoteTemplate>& debitNoteTemplates();
// The "devolucion" template when the returned goods do not go back on sale.
extern const QString PLANTILLA_MAL_ESTADO;

// What fills the placeholders; every text is trimmed before use.
struct NoteTemplateContext
{
    QString date; // the invoice's date as the station shows it
    QString invoice; // the fiscal invoice number
    QString provisional; // the sale's provisional number, for a sale still without its invoice
    QString product; // the products concerned, joined by ", "
};

// What "${doc}" becomes: "la Factura N° 123 de fecha 05/03/2026", the sale still awaiting its invoice,
// or blanks for what is unknown.
QString documentReferenceText(const NoteTemplateContext& context);
QString fillNoteTemplate(const QString& templateText, const NoteTemplateContext& context);

// True while the text holds "[" + one or more characters other than "]" + "]".
bool hasBlanks(const QString& text);

// At least 5 characters once trimmed, and no blank left.
bool isJustificationAccepted(const QString& text);

// The reason picked in a note dialog and the justification it gives: picking "otro" clears the text
// for free writing, any other key fills it from its template; the text stays editable while it has
// blanks. For a return, the "devolucion" template follows whether the goods go back on sale, as long as
// the cashier has not edited the filled text.
class NoteReasonChoice
{
public:
    enum class Editing {
        None, // nothing chosen yet
        FreeText, // "otro": a field labelled "Justificación"
        Blanks, // a field labelled "Complete los datos [entre corchetes]"
        Caption, // the filled text, shown as it stands
    };

    explicit NoteReasonChoice(QList<NoteTemplate> templates, NoteTemplateContext context = {});

    const QList<NoteTemplate>& templates() const { return m_templates; }
    const QString& key() const { return m_key; }
    const QString& text() const { return m_text; }
    const NoteTemplateContext& context() const { return m_context; }
    Editing editing() const;
    bool accepted() const { return isJustificationAccepted(m_text); }

    // An unknown key chooses nothing.
    void choose(const QString& key);
    void setText(const QString& text);
    // A new invoice, date or product list: a text still exactly as filled is filled again.
    void setContext(const NoteTemplateContext& context);
    // Returns only: whether the goods go back on sale.
    void setGoodsBackOnSale(bool backOnSale);
    void clear();

private:
    QString templateOf(const QString& key) const;
    QString filled(const QString& key) const;

    QList<NoteTemplate> m_templates;
    NoteTemplateContext m_context;
    QString m_key;
    QString m_text;
    bool m_backOnSale = true;
    bool m_editedBlanks = false; // the text was once shown for its blanks
};

} // namespace talmir::fiscal
