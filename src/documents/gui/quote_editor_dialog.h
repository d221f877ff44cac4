#pragma once

// "Nueva proforma": a price offer in USD for a named recipient, built from catalogue products (searched
// or scanned) and free lines, saved online or offline and written as a PDF into Downloads.
//
// Children: "quoteDocField", "quoteNameField", "quoteDocHint", "quoteNameHint", "quoteContactField",
// "quoteValidField", "quoteSearchField", "quoteSearchList", "quoteFreeButton", "quoteLines" (a table:
// description, quantity, unit price, VAT, discount %, subtotal), "quoteRemoveButton",
// "quoteDiscountReason", "quoteNotes", "quoteTotals", "quoteCancelButton", "quoteSaveButton".
// A barcode scanner typing anywhere in the dialog adds the product while it is open and not saving.

#include "core/liveness.h"
#include "documents/customer_records.h"
#include "documents/quote_pdf.h"
#include "documents/quotes.h"
#include "payments/supervisor_prompt.h"
#include "ui/theme.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace talmir {
class DownloadsWriter;
class Notices;
class Opener;
namespace sync {
class TaxSettings;
}
namespace ui {
class BarcodeScanner;
class DateField;
}
} // namespace talmir

namespace talmir::documents::gui {

struct QuoteEditorContext
{
    QuoteServices services;
    Notices& notices;
    const sync::TaxSettings& tax;
    DownloadsWriter& downloads;
    Opener* opener = nullptr; // none: the notice offers no "Abrir"
    payments::SupervisorPinPrompt supervisor {};
    QString terminalId {};
    QString terminalCode {};
    QString branchId {};
    QString branchName {};
    QString cashierUserId {};
    double rate = 0;
    std::function<QString()> newUuid {};
    // The scanner's clock (milliseconds, monotonic); a steady clock when empty.
    std::function<qint64()> scanClockMs {};
};

class QuoteEditorDialog : public QDialog
{
    Q_OBJECT

public:
    QuoteEditorDialog(QuoteEditorContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~QuoteEditorDialog() override;

    const QList<QuoteEditorLine>& lines() const { return m_lines; }
    // A code read by the scanner.
    void scan(const QString& code);
    bool isSaving() const { return m_saving; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

signals:
    // A save ended (saved or not).
    void saveEnded();
    // The recipient's look-up ended.
    void lookupEnded();

private:
    void addProduct(const QString& productId);
    void addFree();
    void dropScanFromFields();
    void removeCurrent();
    void refreshLines();
    void refreshTotals();
    void searchCatalogue(const QString& text);
    void lineEdited(int row, int column);
    bool anyDiscount() const;
    QCoro::Task<> lookUpRecipient(QString text);
    // The recipient as the register knows it (its name locked), or a loose recipient.
    void showRecipient(const std::optional<CustomerRecord>& customer);
    QCoro::Task<> runSave();
    QCoro::Task<> saveSteps();
    QCoro::Task<BranchHeader> branchHeader();
    void resetAll();
    // The scanner is the editor's alone while it is open and not saving.
    void updateScanner();
    QString today() const;

    QuoteEditorContext m_context;
    const ui::Theme& m_theme;
    QLineEdit* m_doc;
    QLabel* m_docHint;
    QLineEdit* m_name;
    QLabel* m_nameHint;
    QLabel* m_customerTag;
    QLineEdit* m_contact;
    ui::DateField* m_valid;
    QLineEdit* m_search;
    QListWidget* m_results;
    QPushButton* m_free;
    QTableWidget* m_table;
    QPushButton* m_remove;
    QLabel* m_reasonLabel;
    QLineEdit* m_reason;
    QLabel* m_reasonHint;
    QPlainTextEdit* m_notes;
    QLabel* m_totals;
    QLabel* m_totalsBs;
    QPushButton* m_cancel;
    QPushButton* m_save;
    ui::BarcodeScanner* m_scanner = nullptr;
    QList<QuoteEditorLine> m_lines;
    QString m_customerId;
    QString m_lookedUp;
    bool m_saving = false;
    bool m_running = false; // a save, from its checks and the supervisor's PIN to its end
    bool m_refreshing = false;
    Liveness m_liveness;
};

} // namespace talmir::documents::gui
