#pragma once

// What the sales screen's search box lists for a text: parked sales whose reference matches, an
// invoice to return, a customer by document, or products by name, code, ingredient, ATC code or use,
// with out-of-stock products offered as pointers to their alternatives.

#include "documents/identity_document.h"
#include "pos/pos_types.h"

#include <QList>
#include <QMap>

namespace talmir::pos {

inline constexpr int kOmnibarMinChars = 2;

struct OmnibarResult
{
    enum class Kind {
        Ticket,
        Invoice,
        Customer,
        CustomerNew,
        CustomerInvalid,
        Product,
        CrossSell,
        Empty,
    };
    enum class Section {
        Direct,
        Clinical,
    };

    Kind kind = Kind::Empty;
    ParkedSale ticket {}; // Ticket
    QString invoiceId {}; // Invoice
    QString doc {}; // Customer*
    QString customerName {}; // Customer
    QString reason {}; // CustomerInvalid
    CatalogItem product {}; // Product; the out-of-stock item of CrossSell
    Section section = Section::Direct; // Product, CrossSell
    QList<CatalogItem> alternatives {}; // CrossSell
    QString query {}; // Empty

    bool selectable() const;
};

// The list for a text (shorter than 2 characters after trimming: nothing). `catalog` is what the
// product search looks through, in display order.
QList<OmnibarResult> buildOmnibarResults(const documents::SearchInput& input, const QString& text,
    const QList<ParkedSale>& parked, const QList<CatalogItem>& catalog, const QMap<QString, PosCustomer>& customers);

// The index of the next selectable result after `from` in `step` direction (-1 or 1), never past the
// ends: from none (-1) down gives the first; none when there is none.
int nextSelectable(const QList<OmnibarResult>& results, int from, int step);

// The selected result when it is selectable, else the first selectable one; -1 when there is none.
int pickIndex(const QList<OmnibarResult>& results, int selected);

} // namespace talmir::pos
