/*
 * Builds the list under the search box and moves the selection through it. Parked sales that match
 * come first, then what the already classified input asks for: an invoice, a customer or products.
 * If all of that gives nothing, a single Empty row holds the query. Some rows only inform, so the
 * two index functions at the end skip them by asking selectable().
 */
#include "pos/omnibar_results.h"

#include "db/database.h"
#include "pos/parked_sale.h"

using namespace Qt::StringLiterals;

namespace talmir::pos {

bool OmnibarResult::selectable() const
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later; until handled, such a kind is not selectable.
    switch (kind) {
    case Kind::Ticket:
    case Kind::Invoice:
    case Kind::Customer:
    case Kind::CustomerNew:
    case Kind::Product:
        return true;
    case Kind::CustomerInvalid:
    case Kind::CrossSell:
    case Kind::Empty:
        return false;
    }
    return false;
}

namespace {

// Items and the typed text pass through the same normalization, without which contains() would
// miss matches. Since the parts form one string, a match may run from the end of one into the
// start of the next.
QString joined(const QStringList& parts)
{
    return db::normalizeSearchText(parts.join(u' '));
}

QString directText(const CatalogItem& item)
{
    return joined(QStringList { item.name, item.sku } + item.codigos);
}

QString clinicalText(const CatalogItem& item)
{
    return joined(QStringList { item.activo, item.atc } + item.tags);
}

// An item in stock can be sold as it is. One without stock becomes a CrossSell row that offers the
// other items in stock with the same atc, in catalog order; the row is returned even when there
// are none.
OmnibarResult productResult(const CatalogItem& item, OmnibarResult::Section section, const QList<CatalogItem>& catalog)
{
    OmnibarResult result;
    result.section = section;
    result.product = item;
    if (item.stock > 0) {
        result.kind = OmnibarResult::Kind::Product;
        return result;
    }
    result.kind = OmnibarResult::Kind::CrossSell;
    // Without this check, items with an empty atc would all count as alternatives to one another.
    if (!item.atc.isEmpty()) {
        for (const CatalogItem& other : catalog) {
            if (other.id != item.id && other.atc == item.atc && other.stock > 0)
                result.alternatives << other;
        }
    }
    return result;
}

} // namespace

QList<OmnibarResult> buildOmnibarResults(const documents::SearchInput& input, const QString& text,
    const QList<ParkedSale>& parked, const QList<CatalogItem>& catalog, const QMap<QString, PosCustomer>& customers)
{
    QList<OmnibarResult> results;
    const QString trimmed = text.trimmed();
    if (trimmed.size() < kOmnibarMinChars)
        return results;

    for (const ParkedSale& sale : parked) {
        // Tried for every kind of input, so a parked sale can appear above an invoice, customer or
        // product row.
        if (docRefMatches(sale.docRef, trimmed)) {
            OmnibarResult result;
            result.kind = OmnibarResult::Kind::Ticket;
            result.ticket = sale;
            results << result;
        }
    }

    switch (input.kind) {
    case documents::SearchKind::Factura: {
        OmnibarResult result;
        result.kind = OmnibarResult::Kind::Invoice;
        result.invoiceId = input.value;
        results << result;
        break;
    }
    case documents::SearchKind::Cliente: {
        OmnibarResult result;
        result.doc = input.value;
        // The lookup comes before validation, so a customer already on record is offered even if
        // the document would not pass the check.
        const auto known = customers.constFind(input.value);
        if (known != customers.cend()) {
            result.kind = OmnibarResult::Kind::Customer;
            result.customerName = known->name;
        } else if (const auto check = documents::validateDocumento(input.value); check.valid) {
            result.kind = OmnibarResult::Kind::CustomerNew;
        } else {
            result.kind = OmnibarResult::Kind::CustomerInvalid;
            result.reason = check.reason.isEmpty() ? u"Documento inválido"_s : check.reason;
        }
        results << result;
        break;
    }
    case documents::SearchKind::Producto: {
        const QString needle = db::normalizeSearchText(input.value);
        QList<OmnibarResult> direct;
        QList<OmnibarResult> clinical;
        for (const CatalogItem& item : catalog) {
            // An item found by its name, sku or codes is not tested again against the clinical
            // text, so it is listed once, among the direct matches.
            if (directText(item).contains(needle))
                direct << productResult(item, OmnibarResult::Section::Direct, catalog);
            else if (clinicalText(item).contains(needle))
                clinical << productResult(item, OmnibarResult::Section::Clinical, catalog);
        }
        results << direct << clinical;
        break;
    }
    }

    // The invoice and customer cases each add a row, so a product search without matches leads
    // here, provided no parked sale matched either.
    if (results.isEmpty()) {
        OmnibarResult empty;
        empty.kind = OmnibarResult::Kind::Empty;
        empty.query = trimmed;
        results << empty;
    }
    return results;
}

// The search starts one step beyond from, so -1 with step 1 begins at row 0. With rows Ticket,
// CrossSell, Product, going down from 0 gives 2, and going down from 2 stays at 2. The step must
// not be 0, or the loop could not advance.
int nextSelectable(const QList<OmnibarResult>& results, int from, int step)
{
    for (int i = from + step; i >= 0 && i < results.size(); i += step) {
        if (results.at(i).selectable())
            return i;
    }
    // Never past the ends: the selection stays where it was.
    return from >= 0 && from < results.size() && results.at(from).selectable() ? from : -1;
}

// Keeps a selection that is still valid; one left over from an older list, out of range or on an
// informative row, falls back to the first selectable row, or -1 if there is none.
int pickIndex(const QList<OmnibarResult>& results, int selected)
{
    if (selected >= 0 && selected < results.size() && results.at(selected).selectable())
        return selected;
    return nextSelectable(results, -1, 1);
}

} // namespace talmir::pos
