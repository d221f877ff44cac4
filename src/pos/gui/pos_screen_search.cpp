// The search box: products found for the newest text, and what the list shows.

#include "pos/gui/pos_screen.h"

#include "documents/identity_document.h"
#include "pos/gui/omnibar.h"
#include "pos/omnibar_results.h"
#include "pos/omnibar_search.h"

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

// Product text of sufficient length goes to the search, and the list is redrawn when onSearchFound
// gets the answer. Other text sends an empty request, drops the old products and redraws at once,
// since parked sales and customers come from the store.
void PosScreen::onOmnibarText(const QString& text)
{
    m_omnibarText = text;
    const QString trimmed = text.trimmed();
    const auto input = documents::classifySearchInput(trimmed);
    if (trimmed.size() >= kOmnibarMinChars && input.kind == documents::SearchKind::Producto) {
        m_search->request(input.value);
    } else {
        m_search->request(QString());
        m_found.clear();
        m_foundFor.clear();
        showOmnibarResults();
    }
    m_debounce->start();
}

void PosScreen::onSearchFound(quint64 generation, const QString& text, const QList<CatalogItem>& items)
{
    // Only the newest text's answer is shown.
    if (generation != m_search->generation())
        return;
    m_found = items;
    m_foundFor = text;
    m_entry->setCurrentResults(items);
    showOmnibarResults();
    m_previewTimer->start();
}

void PosScreen::showOmnibarResults()
{
    const QString trimmed = m_omnibarText.trimmed();
    const auto input = documents::classifySearchInput(trimmed);
    // Products count only if they were found for exactly this text. While a newer search is
    // pending, the older products are left out instead of being offered under the wrong text.
    const bool current = input.kind == documents::SearchKind::Producto && m_foundFor == input.value;
    const PosState& state = m_store->state();
    const auto results = buildOmnibarResults(
        input, trimmed, state.suspendedTickets, current ? m_found : QList<CatalogItem>(), state.customerDb);
    m_omnibar->setResults(results, m_search->pending());
    emit omnibarResultsShown(m_omnibarText);
}

// Flushes the pending search request so a caller need not wait for its delay.
void PosScreen::settle()
{
    m_search->flush();
}

} // namespace talmir::pos::gui
