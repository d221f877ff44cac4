/*
 * Turns a chosen reason into the Spanish justification of a note. A template is found by its key,
 * "${doc}" and "${product}" are replaced from the context, and what the context lacks is written
 * in square brackets, so the text is refused until the cashier replaces it. NoteReasonChoice keeps
 * the key, the text and what the text was filled from. It refills a text only while that text
 * equals what the present state would give, so this comparison has to run before the state
 * changes.
 */
#include "fiscal/note_templates.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

const QString PLANTILLA_MAL_ESTADO = u"Devolución de mercancía ${product} recibida en mal estado, asociada a ${doc}."_s;

// Built on the first call and kept until the program ends, so the reference may be held.
const QList<NoteTemplate>& creditNoteTemplates()
{
    static const QList<NoteTemplate> templates {
        { u"devolucion"_s, u"Devolución de mercancías"_s, u"Devolución de mercancía ${product}, asociada a ${doc}."_s },
        { u"descuento"_s, u"Descuento o rebaja posterior"_s,
            u"Descuento comercial otorgado del [X]% sobre el valor neto de ${doc}."_s },
        { u"error_exceso"_s, u"Error en el precio (facturado de más)"_s,
            u"Corrección por error de facturación en exceso en el precio unitario del ítem ${product}, "
            "correspondiente a ${doc}."_s },
        { u"anulacion"_s, u"Anulación total de la factura"_s,
            u"Anulación total de ${doc} debido a la cancelación del servicio por parte del cliente antes de su "
            "ejecución."_s },
        { OTHER_REASON_KEY, u"Otro (especificar)"_s, QString() },
    };
    return templates;
}

const QList<NoteTemplate>& debitNoteTemplates()
{
    static const QList<NoteTemplate> templates {
        { u"diferencial_cambiario"_s, u"Diferencial cambiario"_s,
            u"Ajuste por diferencial cambiario según tasa oficial BCV a la fecha de pago, correspondiente al saldo "
            "pendiente de ${doc}."_s },
        { u"intereses_mora"_s, u"Intereses por mora"_s,
            u"Cargos por intereses de mora generados por el retraso de [N° de días] días en el pago de ${doc}."_s },
        { u"ajuste_precio"_s, u"Ajuste de precio"_s,
            u"Ajuste de precio por incremento en el valor del producto [Nombre del producto], complementario a "
            "${doc}."_s },
        { u"error_facturacion"_s, u"Error de facturación (facturado de menos)"_s,
            u"Corrección por error material en el precio unitario del ítem [Nombre], facturado de menos en ${doc}."_s },
        { u"gastos_recargos"_s, u"Gastos y recargos"_s,
            u"Recargo adicional por concepto de flete y transporte de mercancía no incluidos en ${doc}."_s },
        { u"cheque_devuelto"_s, u"Cheque devuelto"_s,
            u"Recargo por cheque devuelto N° [N° de cheque] del Banco [Banco] más gastos bancarios de "
            "penalización, correspondiente a ${doc}."_s },
        { OTHER_REASON_KEY, u"Otro (especificar)"_s, QString() },
    };
    return templates;
}

QString documentReferenceText(const NoteTemplateContext& context)
{
    // The invoice number wins over the provisional one. With invoice "123" and no date the result
    // is "la Factura N° 123 de fecha [DD/MM/AAAA]", which hasBlanks finds.
    const QString date = context.date.trimmed();
    const QString datePart = date.isEmpty() ? u" de fecha [DD/MM/AAAA]"_s : u" de fecha "_s + date;
    const QString invoice = context.invoice.trimmed();
    if (!invoice.isEmpty())
        return u"la Factura N° "_s + invoice + datePart;
    const QString provisional = context.provisional.trimmed();
    if (!provisional.isEmpty())
        return u"la venta N° "_s + provisional + datePart + u", pendiente de emisión de documento fiscal"_s;
    return u"la Factura N° [Número]"_s + datePart;
}

QString fillNoteTemplate(const QString& templateText, const NoteTemplateContext& context)
{
    // The product goes in last, so a "${doc}" inside a product's name stays as written.
    const QString product = context.product.trimmed();
    QString text = templateText;
    text.replace(u"${doc}"_s, documentReferenceText(context));
    text.replace(u"${product}"_s, product.isEmpty() ? u"[indicar producto]"_s : product);
    return text;
}

bool hasBlanks(const QString& text)
{
    // At least one character is needed between the brackets: "[X]" is a blank, "[]" is not.
    static const QRegularExpression blank(u"\\[[^\\]]+\\]"_s);
    return blank.match(text).hasMatch();
}

bool isJustificationAccepted(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() >= 5 && !hasBlanks(trimmed);
}

NoteReasonChoice::NoteReasonChoice(QList<NoteTemplate> templates, NoteTemplateContext context)
    : m_templates(std::move(templates))
    , m_context(std::move(context))
{ }

NoteReasonChoice::Editing NoteReasonChoice::editing() const
{
    // The order matters: free text is free text even when the cashier types brackets in it.
    if (m_key.isEmpty())
        return Editing::None;
    if (m_key == OTHER_REASON_KEY)
        return Editing::FreeText;
    // Once shown for its blanks the field stays, so that filling the last one does not take it away.
    if (m_editedBlanks || hasBlanks(m_text))
        return Editing::Blanks;
    return Editing::Caption;
}

QString NoteReasonChoice::templateOf(const QString& key) const
{
    // Tested before the search because the damaged-goods text is not an entry of the list.
    if (key == RETURN_REASON_KEY && !m_backOnSale)
        return PLANTILLA_MAL_ESTADO;
    for (const NoteTemplate& entry : m_templates) {
        if (entry.key == key)
            return entry.templateText;
    }
    return {};
}

QString NoteReasonChoice::filled(const QString& key) const
{
    return fillNoteTemplate(templateOf(key), m_context);
}

void NoteReasonChoice::choose(const QString& key)
{
    // An unknown key leaves the earlier choice and its text as they were. Choosing the current key
    // again refills the text and drops the edits.
    const bool known = std::any_of(
        m_templates.begin(), m_templates.end(), [&key](const NoteTemplate& entry) { return entry.key == key; });
    if (!known)
        return;
    m_key = key;
    m_text = key == OTHER_REASON_KEY ? QString() : filled(key);
    m_editedBlanks = hasBlanks(m_text);
}

void NoteReasonChoice::setText(const QString& text)
{
    // The blanks flag is left alone, so editing() still answers Blanks after the last bracket is
    // gone.
    m_text = text;
}

void NoteReasonChoice::setContext(const NoteTemplateContext& context)
{
    // Compared while m_context is still the old one. After the assignment even an unedited text
    // would look edited and would keep the old invoice.
    const bool untouched = !m_key.isEmpty() && m_key != OTHER_REASON_KEY && m_text == filled(m_key);
    m_context = context;
    if (untouched) {
        m_text = filled(m_key);
        // Worked out anew: a context that fills the last blank turns the field into a caption.
        m_editedBlanks = hasBlanks(m_text);
    }
}

void NoteReasonChoice::setGoodsBackOnSale(bool backOnSale)
{
    if (backOnSale == m_backOnSale)
        return;
    // filled() reads m_backOnSale, so this comes before the flag changes.
    const bool untouched = m_key == RETURN_REASON_KEY && m_text == filled(m_key);
    // Kept under any key, so choosing "devolucion" later takes the right template.
    m_backOnSale = backOnSale;
    if (untouched)
        m_text = filled(m_key);
}

void NoteReasonChoice::clear()
{
    // The context and the back-on-sale flag survive, ready for the next choice.
    m_key.clear();
    m_text.clear();
    m_editedBlanks = false;
}

} // namespace talmir::fiscal
