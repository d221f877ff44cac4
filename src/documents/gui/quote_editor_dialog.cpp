/*
 * Edits a new quote in a modal dialog and saves it, with its PDF, in one step. m_lines is the
 * source of truth: refreshLines writes it into the table, lineEdited copies cell edits back, and
 * refreshTotals recomputes the figures. The typed document drives a customer lookup that may fix
 * the recipient's name and id. Saving checks the input, asks for a supervisor when there is a
 * discount, stores the quote and then renders the PDF. The coroutines watch m_liveness, because
 * the dialog can be destroyed while they wait.
 */
#include "documents/gui/quote_editor_dialog.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "data/branches_repository.h"
#include "data/catalog_repository.h"
#include "data/rates_repository.h"
#include "documents/customer_records.h"
#include "platform/opener.h"
#include "pos/catalog_item.h"
#include "sync/tax_settings.h"
#include "ui/barcode_scanner.h"
#include "ui/date_field.h"
#include "ui/notice_box.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents::gui {

Q_LOGGING_CATEGORY(lcQuoteEditor, "talmir.documents.quote.editor")

namespace {

// The order must match the header labels set in the constructor, since these values are used
// directly as column indexes. ColumnCount is the number of columns and must stay last.
enum Column { ColDescription, ColQuantity, ColPrice, ColVat, ColDiscount, ColSubtotal, ColumnCount };

QPushButton* button(const QString& text, const QString& name, const QString& variant, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("variant", variant);
    b->setProperty("color", u"primary"_s);
    // Otherwise Enter in one of the text fields could press a button, when it should finish the
    // document or add a product.
    b->setAutoDefault(false);
    return b;
}

QLabel* section(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("section", true);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Rates are fractions held as text: "0.16" is shown as "16%", and 0 or less as exempt.
// refreshLines relies on that exact word to recognise an exempt rate.
QString vatText(const QString& rate)
{
    const double r = editorNumber(rate);
    return r <= 0 ? u"Exento"_s : QString::number(qRound(r * 100)) + u"%"_s;
}

// Used as the key of a new line, and also as the client UUID of the quote when the context
// supplies no generator.
QString newKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

QuoteEditorDialog::QuoteEditorDialog(QuoteEditorContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"quoteEditorDialog"_s);
    setWindowTitle(u"Nueva proforma"_s);
    setModal(true);
    setMinimumWidth(980);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    auto* title = new QLabel(u"Nueva proforma"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(ui::noticeBox(u"info"_s, {},
        u"Presupuesto de precios en divisas para un destinatario (p.ej. un seguro). No afecta inventario ni caja. Los "
        "precios YA INCLUYEN el IVA, igual que en caja. Al guardar se descarga el PDF para imprimir o enviar."_s,
        this));

    column->addWidget(section(u"Destinatario"_s, this));
    auto* recipient = new QGridLayout;
    m_doc = new QLineEdit(this);
    m_doc->setObjectName(u"quoteDocField"_s);
    m_doc->setPlaceholderText(u"J-123456789"_s);
    m_docHint = new QLabel(u"Se busca en el padrón al salir del campo"_s, this);
    m_docHint->setObjectName(u"quoteDocHint"_s);
    m_docHint->setProperty("secondary", true);
    m_name = new QLineEdit(this);
    m_name->setObjectName(u"quoteNameField"_s);
    m_nameHint = new QLabel(u"Destinatario suelto: no está registrado como cliente."_s, this);
    m_nameHint->setObjectName(u"quoteNameHint"_s);
    m_nameHint->setProperty("secondary", true);
    m_customerTag = new QLabel(this);
    m_customerTag->setObjectName(u"quoteCustomerTag"_s);
    m_customerTag->hide();
    recipient->addWidget(new QLabel(u"RIF / C.I."_s, this), 0, 0);
    recipient->addWidget(new QLabel(u"Dirigido a (nombre)"_s, this), 0, 1);
    recipient->addWidget(m_doc, 1, 0);
    recipient->addWidget(m_name, 1, 1);
    recipient->addWidget(m_docHint, 2, 0);
    recipient->addWidget(m_nameHint, 2, 1);
    recipient->addWidget(m_customerTag, 3, 1);
    m_contact = new QLineEdit(this);
    m_contact->setObjectName(u"quoteContactField"_s);
    m_valid = new ui::DateField(this);
    m_valid->setObjectName(u"quoteValidField"_s);
    m_valid->setLabel(u"Válida hasta (vigencia)"_s);
    m_valid->setHint(u"Por omisión, 7 días."_s);
    // The business date from today() is used here for both the minimum and the default, not the
    // computer's own date.
    m_valid->setMinimum(today());
    m_valid->setValue(defaultQuoteValidity(today()));
    recipient->addWidget(new QLabel(u"Contacto / dirección (opcional)"_s, this), 4, 0);
    recipient->addWidget(m_contact, 5, 0);
    recipient->addWidget(m_valid, 4, 1, 2, 1);
    column->addLayout(recipient);

    column->addWidget(section(u"Agregar productos"_s, this));
    auto* searchRow = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(u"quoteSearchField"_s);
    m_search->setPlaceholderText(u"Buscar por nombre o código (o escanear)"_s);
    m_free = button(u"Agregar ítem libre"_s, u"quoteFreeButton"_s, u"outlined"_s, this);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_free);
    column->addLayout(searchRow);
    m_results = new QListWidget(this);
    m_results->setObjectName(u"quoteSearchList"_s);
    m_results->setMaximumHeight(150);
    m_results->hide();
    column->addWidget(m_results);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(u"quoteLines"_s);
    m_table->setHorizontalHeaderLabels(
        { u"Descripción"_s, u"Cant."_s, u"P. Unit (USD)"_s, u"IVA"_s, u"Desc. %"_s, u"Subtotal"_s });
    m_table->horizontalHeader()->setSectionResizeMode(ColDescription, QHeaderView::Stretch);
    m_table->setColumnWidth(ColQuantity, 70);
    m_table->setColumnWidth(ColPrice, 120);
    m_table->setColumnWidth(ColVat, 150);
    m_table->setColumnWidth(ColDiscount, 80);
    m_table->setColumnWidth(ColSubtotal, 100);
    m_table->verticalHeader()->hide();
    m_table->setMinimumHeight(170);
    // Any trigger opens the cell editor, including a key press or just moving to the cell, so
    // quantities can be typed without a double click. That is also why a scan can land in an
    // editor and has to be removed by dropScanFromFields.
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    column->addWidget(m_table, 1);
    auto* lineRow = new QHBoxLayout;
    m_remove = button(u"Quitar línea"_s, u"quoteRemoveButton"_s, u"text"_s, this);
    lineRow->addWidget(m_remove);
    lineRow->addStretch(1);
    column->addLayout(lineRow);

    m_reasonLabel = new QLabel(u"Motivo del descuento"_s, this);
    m_reason = new QLineEdit(this);
    m_reason->setObjectName(u"quoteDiscountReason"_s);
    m_reason->setPlaceholderText(u"Convenio con el seguro"_s);
    m_reasonHint
        = new QLabel(u"El descuento cotizado se traslada a la factura: lo autoriza un supervisor con su PIN."_s, this);
    m_reasonHint->setProperty("secondary", true);
    m_reasonHint->setWordWrap(true);
    column->addWidget(m_reasonLabel);
    column->addWidget(m_reason);
    column->addWidget(m_reasonHint);

    column->addWidget(new QLabel(u"Observaciones / condiciones (opcional)"_s, this));
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(u"quoteNotes"_s);
    m_notes->setTabChangesFocus(true);
    m_notes->setMaximumHeight(70);
    column->addWidget(m_notes);

    auto* bottom = new QHBoxLayout;
    auto* totalsColumn = new QVBoxLayout;
    m_totals = new QLabel(this);
    m_totals->setObjectName(u"quoteTotals"_s);
    m_totalsBs = new QLabel(this);
    m_totalsBs->setProperty("secondary", true);
    totalsColumn->addWidget(m_totals);
    totalsColumn->addWidget(m_totalsBs);
    bottom->addLayout(totalsColumn, 1);
    m_cancel = button(u"Cancelar"_s, u"quoteCancelButton"_s, u"text"_s, this);
    m_save = button(u"Guardar y generar PDF"_s, u"quoteSaveButton"_s, u"contained"_s, this);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_save);
    column->addLayout(bottom);

    setTabOrder(m_doc, m_name);
    setTabOrder(m_name, m_contact);
    setTabOrder(m_contact, m_valid);
    setTabOrder(m_valid, m_search);
    setTabOrder(m_search, m_free);
    setTabOrder(m_free, m_table);
    setTabOrder(m_table, m_remove);
    setTabOrder(m_remove, m_reason);
    setTabOrder(m_reason, m_notes);
    setTabOrder(m_notes, m_cancel);
    setTabOrder(m_cancel, m_save);

    // editingFinished comes on Enter and again when the field loses focus. Comparing with the last
    // text looked up avoids asking twice for the same document.
    connect(m_doc, &QLineEdit::editingFinished, this, [this] {
        const QString text = m_doc->text().trimmed();
        if (text != m_lookedUp)
            lookUpRecipient(text);
    });
    // A customer found for another document no longer names this quote's recipient.
    connect(m_doc, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.trimmed() == m_lookedUp)
            return;
        // Forgetting the last lookup makes a return to the same document search again: after V-1
        // is edited to V-12 and back to V-1, the customer has been dropped and must be found anew.
        m_lookedUp.clear();
        showRecipient(std::nullopt);
    });
    connect(m_search, &QLineEdit::textEdited, this, &QuoteEditorDialog::searchCatalogue);
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // Enter takes the highlighted result, or the first when none is highlighted. The product
        // id travels in the item's UserRole data, not in its text.
        if (m_results->count() > 0)
            addProduct(m_results->item(m_results->currentRow() < 0 ? 0 : m_results->currentRow())
                           ->data(Qt::UserRole)
                           .toString());
    });
    connect(m_results, &QListWidget::itemActivated, this,
        [this](QListWidgetItem* item) { addProduct(item->data(Qt::UserRole).toString()); });
    connect(m_free, &QPushButton::clicked, this, &QuoteEditorDialog::addFree);
    connect(m_remove, &QPushButton::clicked, this, &QuoteEditorDialog::removeCurrent);
    connect(m_table, &QTableWidget::cellChanged, this, &QuoteEditorDialog::lineEdited);
    // textChanged also reacts to changes made by code, so the error mark follows when resetAll
    // clears the reason.
    connect(m_reason, &QLineEdit::textChanged, this, &QuoteEditorDialog::refreshTotals);
    connect(m_cancel, &QPushButton::clicked, this, &QuoteEditorDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { runSave(); });

    ui::BarcodeScannerOptions scannerOptions;
    // Created disabled and switched on by updateScanner once the dialog is shown, so a dialog that
    // exists but is hidden does not take scans.
    scannerOptions.enabled = false;
    scannerOptions.exclusive = true;
    scannerOptions.nowMs = m_context.scanClockMs;
    m_scanner = new ui::BarcodeScanner([this](const QString& code) { scan(code); }, scannerOptions, this);

    refreshLines();
    m_doc->setFocus();
}

void QuoteEditorDialog::showEvent(QShowEvent* event)
{
    // The base handler runs first; updateScanner then reads the visibility and the save state
    // together, here as in hideEvent.
    QDialog::showEvent(event);
    updateScanner();
}

void QuoteEditorDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    updateScanner();
}

// Scans are accepted only while the dialog is visible and no save is under way. m_running covers
// the whole save, including the wait for a supervisor's PIN, while m_saving covers the part that
// stores the quote and makes the PDF. Call this after changing either flag.
void QuoteEditorDialog::updateScanner()
{
    if (m_scanner)
        m_scanner->setEnabled(isVisible() && !m_saving && !m_running);
}

QuoteEditorDialog::~QuoteEditorDialog()
{
    // Ends the watches held by waiting lookups and saves, which then return without using the
    // widgets.
    m_liveness.end();
}

QString QuoteEditorDialog::today() const
{
    return data::fechaDeCaracas(m_context.services.clock);
}

// Runs on each edit against the local catalogue, so no request is involved. A blank text hides the
// list, and a failed read is only logged, leaving no results or those added before the failure.
void QuoteEditorDialog::searchCatalogue(const QString& text)
{
    m_results->clear();
    const QString search = text.trimmed();
    if (search.isEmpty()) {
        m_results->hide();
        return;
    }
    try {
        data::ProductSearch query { search, m_context.branchId, 8 };
        const auto found = data::searchLocalProducts(m_context.services.db, m_context.services.clock, query);
        for (const auto& row : found.data) {
            const auto item = pos::toCatalogItem(row, m_context.tax);
            auto* entry
                = new QListWidgetItem(u"%1 · %2 · %3"_s.arg(item.name, item.sku, formatUsd(item.price)), m_results);
            entry->setData(Qt::UserRole, item.id);
        }
    } catch (const std::exception& error) {
        qCWarning(lcQuoteEditor) << "catalogue not searched:" << error.what();
    }
    // The first result is preselected, so typing and pressing Enter adds the best placed product
    // without touching the list.
    if (m_results->count() > 0)
        m_results->setCurrentRow(0);
    m_results->setVisible(m_results->count() > 0);
}

// Reads the product again by id rather than trusting the text of the result list. Nothing is
// changed when the product is gone or the read fails; otherwise the line is appended and the focus
// returns to the search field for the next one.
void QuoteEditorDialog::addProduct(const QString& productId)
{
    try {
        const auto rows = data::findLocalProductsByIds(
            m_context.services.db, m_context.services.clock, { productId }, m_context.branchId);
        if (rows.isEmpty())
            return;
        const auto item = pos::toCatalogItem(rows.first(), m_context.tax);
        QuoteEditorLine line;
        line.key = newKey();
        line.productId = item.id;
        line.sku = item.sku;
        line.description = item.name;
        // Numbers are kept as text, as if typed, so that catalogue and free lines share one form.
        // 12 significant digits without padding turn 12.5 into "12.5"; editorNumber reads it back.
        line.unitPriceUsd = QString::number(item.price, 'g', 12);
        line.vatRate = QString::number(item.vatRate, 'g', 6);
        m_lines.append(line);
    } catch (const std::exception& error) {
        qCWarning(lcQuoteEditor) << "product not added:" << error.what();
        return;
    }
    // clear() does not emit textEdited, so searchCatalogue is not called and the old results must
    // be removed here.
    m_search->clear();
    m_results->clear();
    m_results->hide();
    refreshLines();
    m_search->setFocus();
}

void QuoteEditorDialog::dropScanFromFields()
{
    // The burst's first character reached the focused widget before it was known to be a scan: the
    // scanner puts a text field back, and a cell editor it opened is closed without keeping it.
    QWidget* focus = QApplication::focusWidget();
    // Only a line edit inside the table's viewport is a cell editor; the dialog's own text fields
    // are left alone.
    if (qobject_cast<QLineEdit*>(focus) && m_table->viewport()->isAncestorOf(focus)) {
        // closeEditor is a protected slot of the view, so it is called by name. The direct
        // connection closes the editor before the scan goes on to rebuild the rows, and closing
        // does not commit its text.
        QMetaObject::invokeMethod(m_table, "closeEditor", Qt::DirectConnection, Q_ARG(QWidget*, focus),
            Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    }
    // The search field may have changed during the burst, so the results are brought back in line
    // with the text it holds now.
    searchCatalogue(m_search->text());
}

// Looks the code up in the local catalogue. The first line already holding that product gains one
// unit, otherwise a new line is added; an unknown code changes no line and shows an error.
void QuoteEditorDialog::scan(const QString& code)
{
    if (m_saving)
        return;
    dropScanFromFields();
    const QString trimmed = code.trimmed();
    try {
        const auto row = data::findLocalProductByBarcode(
            m_context.services.db, m_context.services.clock, trimmed, m_context.branchId);
        if (!row) {
            m_context.notices.error(u"Código %1 no encontrado en el catálogo."_s.arg(trimmed));
            return;
        }
        const auto item = pos::toCatalogItem(*row, m_context.tax);
        for (auto& line : m_lines) {
            if (line.productId == item.id) {
                // The quantity goes from text to number and back: "2" becomes "3", and "1.5"
                // becomes "2.5".
                const double quantity = editorNumber(line.quantity) + 1;
                line.quantity = QString::number(quantity, 'g', 12);
                refreshLines();
                m_context.notices.success(
                    u"%1 · %2"_s.arg(item.name, line.quantity), defaultNoticeDuration, u"quote-scan-"_s + item.id);
                return;
            }
        }
        addProduct(item.id);
        m_context.notices.success(
            u"%1 agregado a la cotización."_s.arg(item.name), defaultNoticeDuration, u"quote-scan-"_s + item.id);
    } catch (const std::exception& error) {
        qCWarning(lcQuoteEditor) << "quote barcode lookup failed:" << error.what();
        m_context.notices.error(u"No se pudo leer el código."_s);
    }
}

void QuoteEditorDialog::addFree()
{
    // The product id is left empty, and that is what marks a free line: its price is then editable
    // and its VAT is chosen from a list.
    QuoteEditorLine line;
    line.key = newKey();
    m_lines.append(line);
    refreshLines();
    // Rows follow the order of m_lines, so the line just appended is the last row. It must exist
    // in the table before it can be made current, hence the refresh first.
    m_table->setCurrentCell(m_lines.size() - 1, ColDescription);
    m_table->setFocus();
}

void QuoteEditorDialog::removeCurrent()
{
    const int row = m_table->currentRow();
    // currentRow is -1 when no cell is current, so the button does nothing then.
    if (row < 0 || row >= m_lines.size())
        return;
    m_lines.removeAt(row);
    refreshLines();
}

// Brings the table in line with m_lines, reusing existing cells and creating the missing ones.
// Call it after lines are added, removed or changed by code; an edit in a cell needs only the
// lighter update in lineEdited.
void QuoteEditorDialog::refreshLines()
{
    // Writing a cell makes the table emit cellChanged. The flag makes lineEdited ignore those
    // signals, which would otherwise be treated as user edits and recompute the totals for cell
    // after cell.
    m_refreshing = true;
    m_table->setRowCount(m_lines.size());
    for (int r = 0; r < m_lines.size(); ++r) {
        const auto& line = m_lines.at(r);
        // Decides what may be edited: a catalogue line shows its price formatted and read-only,
        // while a free line shows the raw text so that it can be typed over.
        const bool catalogue = !line.productId.isEmpty();
        const auto set = [&](int c, const QString& text, bool editable, Qt::Alignment align = Qt::AlignLeft) {
            auto* item = m_table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                m_table->setItem(r, c, item);
            }
            item->setText(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            item->setFlags(editable ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable)
                                    : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        };
        set(ColDescription, line.description, true);
        set(ColQuantity, line.quantity, true, Qt::AlignRight);
        set(ColPrice, catalogue ? formatUsd(editorNumber(line.unitPriceUsd)) + u" c/u"_s : line.unitPriceUsd,
            !catalogue, Qt::AlignRight);
        if (catalogue) {
            // Rows are reused, so after a removal a catalogue line can move into a row that held a
            // free line. Its VAT selector must go, or it would cover the text.
            m_table->removeCellWidget(r, ColVat);
            set(ColVat, u"IVA %1% incluido"_s.arg(qRound(editorNumber(line.vatRate) * 100)), false);
        } else {
            set(ColVat, QString(), false);
            auto* vat = qobject_cast<QComboBox*>(m_table->cellWidget(r, ColVat));
            if (!vat) {
                vat = new QComboBox(m_table);
                vat->addItem(u"Exento"_s, u"0"_s);
                vat->addItem(u"16%"_s, u"0.16"_s);
                vat->addItem(u"8%"_s, u"0.08"_s);
                const QString key = line.key;
                connect(vat, &QComboBox::currentIndexChanged, this, [this, vat, key] {
                    for (auto& l : m_lines) {
                        if (l.key == key)
                            l.vatRate = vat->currentData().toString();
                    }
                    refreshTotals();
                });
                m_table->setCellWidget(r, ColVat, vat);
            }
            // Selecting the stored rate by code must not look like a choice by the user, which
            // would write back to the line and recompute the totals.
            const QSignalBlocker block(vat);
            // The stored text is matched with the entries' data: "0.08" selects the third entry,
            // and a rate of 0 or less is looked up as "0", however it was written.
            vat->setCurrentIndex(
                std::max(0, vat->findData(vatText(line.vatRate) == u"Exento"_s ? u"0"_s : line.vatRate)));
        }
        set(ColDiscount, line.discountPercent, true, Qt::AlignRight);
        set(ColSubtotal, formatUsd(quoteLineSubtotal(line)), false, Qt::AlignRight);
    }
    // Cleared before the totals are refreshed, so edits made from here on are recorded again.
    m_refreshing = false;
    m_remove->setEnabled(!m_lines.isEmpty());
    refreshTotals();
}

void QuoteEditorDialog::lineEdited(int row, int column)
{
    // Cell writes by refreshLines, and the subtotal update below, arrive here as well and are
    // skipped through the flag.
    if (m_refreshing || row < 0 || row >= m_lines.size())
        return;
    auto& line = m_lines[row];
    const QString text = m_table->item(row, column)->text();
    switch (column) {
    case ColDescription:
        line.description = text;
        break;
    case ColQuantity:
        line.quantity = text;
        break;
    case ColPrice:
        // A catalogue price is displayed with currency and "c/u"; that text must never replace the
        // number stored in the line.
        if (line.productId.isEmpty())
            line.unitPriceUsd = text;
        break;
    case ColDiscount:
        line.discountPercent = text;
        break;
    default:
        // The VAT cell and the subtotal are not typed: the first is set from the product or the
        // selector, the second is computed.
        return;
    }
    // Writing the subtotal emits cellChanged for its own cell, so the flag is raised around it to
    // keep this method from being entered again for that write.
    m_refreshing = true;
    if (auto* subtotal = m_table->item(row, ColSubtotal))
        subtotal->setText(formatUsd(quoteLineSubtotal(line)));
    m_refreshing = false;
    refreshTotals();
}

// One line with a discount above 0 is enough. The answer decides whether the reason is shown, what
// the save button says and whether saving asks for a supervisor.
bool QuoteEditorDialog::anyDiscount() const
{
    for (const auto& line : m_lines) {
        if (editorNumber(line.discountPercent) > 0)
            return true;
    }
    return false;
}

// Recomputes everything from the texts in m_lines instead of adjusting the previous figures, so it
// can be called at any time. It also sets the state of the buttons and the scanner, which is why
// saveSteps calls it when m_saving changes.
void QuoteEditorDialog::refreshTotals()
{
    QList<QuoteLineFigures> figures;
    for (const auto& line : m_lines) {
        figures.append({ editorNumber(line.quantity), editorNumber(line.unitPriceUsd),
            editorNumber(line.discountPercent), editorNumber(line.vatRate) });
    }
    const auto totals = quoteTotals(figures);
    m_totals->setText(u"Base imponible: %1 · IVA: %2\nTotal: %3"_s.arg(
        formatUsd(totals.subtotalUsd), formatUsd(totals.taxUsd), formatUsd(totals.totalUsd)));
    m_totalsBs->setVisible(m_context.rate > 0);
    // The bolívar line needs a rate. With a total of 10 USD and a rate of 36.5, it shows 365 after
    // rounding to cents; without a rate it is hidden.
    if (m_context.rate > 0) {
        m_totalsBs->setText(u"Bs %1 · Tasa %2"_s.arg(
            formatNumber2(roundCents(totals.totalUsd * m_context.rate)), formatNumber2(m_context.rate)));
    }
    const bool discounted = anyDiscount();
    for (QWidget* w :
        { static_cast<QWidget*>(m_reasonLabel), static_cast<QWidget*>(m_reason), static_cast<QWidget*>(m_reasonHint) })
        w->setVisible(discounted);
    const int reasonSize = m_reason->text().trimmed().size();
    // A reason of 1 to 3 characters is marked as an error. An empty one is not marked while
    // editing, though saveSteps refuses it when there is a discount.
    m_reason->setProperty("error", reasonSize > 0 && reasonSize < 4);
    if (m_saving)
        m_save->setText(u"Generando…"_s);
    else
        m_save->setText(discounted ? u"Autorizar y generar PDF"_s : u"Guardar y generar PDF"_s);
    m_save->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    updateScanner();
}

QCoro::Task<> QuoteEditorDialog::lookUpRecipient(QString text)
{
    const auto watch = m_liveness.watch();
    // Set before waiting, so that leaving the field during the request does not start a second
    // lookup for the same text.
    m_lookedUp = text;
    std::optional<CustomerRecord> customer;
    if (!text.isEmpty()) {
        // No pull callback is given, so a customer found on the server is used for this quote
        // without being brought into the local database from here.
        const CustomerServices services { m_context.services.db, m_context.services.clock, m_context.services.client };
        m_docHint->setText(u"Buscando…"_s);
        customer = co_await findCustomerByDocument(services, text);
        // Checked before the next test, which reads members of the dialog.
        if (watch.ended())
            co_return;
        // A slow answer for a document no longer typed names someone else: it is dropped.
        if (m_lookedUp != text || m_doc->text().trimmed() != text) {
            emit lookupEnded();
            co_return;
        }
    }
    // With an empty text no search was made, and the missing customer puts the fields back to a
    // free recipient.
    showRecipient(customer);
    emit lookupEnded();
}

// Switches between a registered customer and a free recipient. The name, its read-only state, the
// hints and m_customerId must change together, because saving takes the name from the field and
// the id from the member.
void QuoteEditorDialog::showRecipient(const std::optional<CustomerRecord>& customer)
{
    if (customer && !customer->id.isEmpty()) {
        m_customerId = customer->id;
        m_name->setText(customer->name);
        m_name->setReadOnly(true);
        m_docHint->setText(u"Cliente registrado"_s);
        m_nameHint->setText(u"Lo pone el padrón: es el nombre que va a salir en la factura."_s);
        m_customerTag->setText(u"Al releerla, el carrito queda con %1"_s.arg(customer->name));
        m_customerTag->show();
    } else {
        // The name is cleared only if a customer had supplied it. One typed by hand stays when its
        // document turns out to be unregistered.
        if (!m_customerId.isEmpty())
            m_name->clear();
        m_customerId.clear();
        m_name->setReadOnly(false);
        m_docHint->setText(u"Se busca en el padrón al salir del campo"_s);
        m_nameHint->setText(u"Destinatario suelto: no está registrado como cliente."_s);
        m_customerTag->hide();
    }
}

// Builds the PDF's heading in layers: the context's id and name, then the local branch, then the
// server's. A failure in either read keeps what the earlier layer gave, so a heading is available
// without a connection.
QCoro::Task<BranchHeader> QuoteEditorDialog::branchHeader()
{
    BranchHeader header { m_context.branchId, m_context.branchName.isEmpty() ? u"Sucursal"_s : m_context.branchName, {},
        {}, {}, {}, {}, {} };
    try {
        if (const auto local = data::findLocalBranch(m_context.services.db, m_context.branchId)) {
            header = { local->id, local->name, local->rif, local->address, local->phone, local->email,
                local->logoBase64, local->stampBase64 };
        }
    } catch (const std::exception& error) {
        qCWarning(lcQuoteEditor) << "local branch not read:" << error.what();
    }
    try {
        const QString path = endpoints.branches.byId(m_context.branchId);
        const auto answer = co_await m_context.services.client.get(path);
        if (answer.data.isObject()) {
            const auto server = data::branchFromServer(answer.data.toObject());
            // An answer without a name is ignored as a whole. With one, the text fields replace
            // the local ones even when empty, but a logo or stamp is replaced only by one that has
            // content.
            if (!server.name.isEmpty()) {
                header.name = server.name;
                header.rif = server.rif;
                header.address = server.address;
                header.phone = server.phone;
                header.email = server.email;
                if (!server.logoBase64.isEmpty())
                    header.logoBase64 = server.logoBase64;
                if (!server.stampBase64.isEmpty())
                    header.stampBase64 = server.stampBase64;
            }
        }
    } catch (const std::exception& error) {
        qCInfo(lcQuoteEditor) << "server branch not read:" << error.what();
    }
    co_return header;
}

// Wraps saveSteps so that its many early returns share one ending: m_running is lowered, the
// scanner is updated and saveEnded is emitted. A second click during a save, or during the PIN
// wait before it, returns at once.
QCoro::Task<> QuoteEditorDialog::runSave()
{
    if (m_saving || m_running)
        co_return;
    const auto watch = m_liveness.watch();
    m_running = true;
    updateScanner();
    co_await saveSteps();
    // saveSteps also returns when the dialog was destroyed, so its members may be gone by now.
    if (watch.ended())
        co_return;
    m_running = false;
    updateScanner();
    emit saveEnded();
}

QCoro::Task<> QuoteEditorDialog::saveSteps()
{
    const auto watch = m_liveness.watch();
    auto& notices = m_context.notices;
    const QString recipient = m_name->text().trimmed();
    if (recipient.isEmpty()) {
        notices.error(u"Indique a quién va dirigida la cotización."_s);
        m_name->setFocus();
        co_return;
    }
    bool anyLine = false;
    // This asks for at least one usable line, with a description and a quantity above 0. The check
    // by quoteLinesProblem then judges the lines in detail.
    for (const auto& line : m_lines)
        anyLine = anyLine || (!line.description.trimmed().isEmpty() && editorNumber(line.quantity) > 0);
    if (!anyLine) {
        notices.error(u"Agregue al menos un producto o ítem a la cotización."_s);
        m_search->setFocus();
        co_return;
    }
    if (const auto problem = quoteLinesProblem(m_lines)) {
        notices.error(*problem);
        m_table->setFocus();
        co_return;
    }
    QString authorizedBy;
    if (anyDiscount()) {
        if (m_reason->text().trimmed().size() < 4) {
            notices.error(u"Explica por qué esta cotización lleva descuento."_s);
            m_reason->setFocus();
            co_return;
        }
        if (!m_context.supervisor)
            co_return;
        const payments::PinRequest request { u"cotizar con descuento a %1"_s.arg(
                                                 recipient.isEmpty() ? u"el destinatario"_s : recipient),
            u"pos.discount.override"_s };
        std::optional<data::SupervisorAuthorization> authorization;
        // A failure while asking for the PIN leaves the authorization empty, which the test below
        // treats like a refusal: the save ends and the lines stay as they were.
        try {
            authorization = co_await m_context.supervisor(request);
        } catch (const std::exception& error) {
            qCWarning(lcQuoteEditor) << "supervisor PIN failed:" << error.what();
        }
        if (watch.ended())
            co_return;
        if (!authorization || !authorization->valid)
            co_return;
        // Stays empty for a quote without a discount; otherwise it records in the payload who
        // allowed it.
        authorizedBy = authorization->userId;
    }
    // Written as a negation so that NaN is stopped along with 0 and negative rates, since every
    // comparison with NaN is false.
    if (!(m_context.rate > 0)) {
        notices.error(u"No hay tasa de cambio cargada: la cotización saldría con los bolívares en cero."_s);
        co_return;
    }
    // Takes the text in the editor, so what is visible to the user is what gets judged. The error
    // mark is also removed here once the date is accepted.
    const auto validity = quoteValidity(m_valid->editor()->text(), today());
    m_valid->setError(!validity.refusal.isEmpty());
    if (!validity.refusal.isEmpty()) {
        notices.error(validity.refusal);
        m_valid->setFocus();
        co_return;
    }

    // From here until it is lowered, reject() and scans are ignored and both buttons are disabled.
    // Each path that leaves the dialog alive must lower the flag, or the window could no longer be
    // closed.
    m_saving = true;
    refreshTotals();
    QuotePayload payload;
    payload.branchId = m_context.branchId;
    payload.terminalId = m_context.terminalId;
    payload.cashierUserId = m_context.cashierUserId;
    // Only the customer found for the document in the field.
    payload.customerId = m_doc->text().trimmed() == m_lookedUp ? m_customerId : QString();
    payload.recipientName = recipient;
    payload.recipientDoc = m_doc->text();
    payload.recipientNotes = m_contact->text();
    payload.notes = m_notes->toPlainText();
    payload.validUntil = validity.validUntil;
    payload.exchangeRateUsdBs = m_context.rate;
    payload.discountReason = m_reason->text();
    payload.discountAuthorizedByUserId = authorizedBy;
    payload.lines = m_lines;
    // Chosen once per attempt, before the quote is stored, and handed to saveQuote together with
    // the payload.
    const QString clientUuid = m_context.newUuid ? m_context.newUuid() : newKey();
    try {
        const auto saved
            = co_await saveQuote(m_context.services, clientUuid, payload, m_context.terminalId, m_context.terminalCode);
        if (watch.ended())
            co_return;
        // The quote is already stored at this point; the heading is only needed to print it.
        const auto header = co_await branchHeader();
        if (watch.ended())
            co_return;
        const auto pdf = renderQuotePdf(m_context.downloads, saved.quote, header);
        const QString suffix = saved.online ? QString() : u" · se enviará al servidor cuando vuelva la conexión"_s;
        if (pdf.path) {
            Notice notice;
            notice.kind = NoticeKind::Success;
            notice.text = u"Cotización %1 guardada%2 · PDF en Descargas."_s.arg(saved.quote.quoteNumber, suffix);
            notice.duration = 10s;
            if (m_context.opener) {
                // The action may be used after this dialog has closed, so it captures the opener,
                // the notices and the path but not the dialog. Both objects must live as long as
                // the notice.
                Opener* opener = m_context.opener;
                Notices* n = &notices;
                const QString path = *pdf.path;
                notice.action = NoticeAction { u"Abrir"_s, [opener, n, path] { openPdf(*opener, *n, path); } };
            }
            notices.show(notice);
        } else {
            // Nothing reached Downloads: said as it is, never as a download.
            notices.warning(u"Cotización %1 guardada%2 · el PDF no se pudo guardar en Descargas: %3"_s.arg(
                                saved.quote.quoteNumber, suffix, pdf.error),
                10s);
        }
        // Lowered before resetAll, whose refresh would otherwise leave the buttons disabled and
        // the label at "Generando…" for the next opening.
        m_saving = false;
        resetAll();
        // The base version is called because the fields have just been reset. The dialog's result
        // is therefore Rejected after a successful save as well, so a caller cannot tell the two
        // apart by it.
        QDialog::reject();
        co_return;
    } catch (const std::exception& error) {
        if (watch.ended())
            co_return;
        notices.error(u"No se pudo generar la cotización: "_s + errorMessage(error));
    }
    // Reached only after a failure. The fields and lines are kept, so the user can correct
    // something and save again.
    m_saving = false;
    refreshTotals();
}

// Empties the dialog for its next use, after a save or a cancel. Clearing the document by code
// does not emit textEdited, so the customer id and the last lookup are reset by hand; left behind,
// they could attach the old customer to the next quote.
void QuoteEditorDialog::resetAll()
{
    m_lines.clear();
    m_customerId.clear();
    m_lookedUp.clear();
    m_doc->clear();
    m_name->clear();
    m_name->setReadOnly(false);
    m_contact->clear();
    m_valid->setValue(defaultQuoteValidity(today()));
    m_valid->setError(false);
    m_search->clear();
    m_results->clear();
    m_results->hide();
    m_reason->clear();
    m_notes->clear();
    m_customerTag->hide();
    m_docHint->setText(u"Se busca en el padrón al salir del campo"_s);
    m_nameHint->setText(u"Destinatario suelto: no está registrado como cliente."_s);
    refreshLines();
}

// Cancel, Escape and the window's close button all end up here. During a save the request is
// ignored and the dialog stays open; otherwise what was entered is discarded without asking.
void QuoteEditorDialog::reject()
{
    if (m_saving)
        return;
    resetAll();
    QDialog::reject();
}

} // namespace talmir::documents::gui
