#pragma once

// "Cargar proforma": find a saved quote (this till's and the server's) and load it into the sales
// screen's cart, where its prices are honoured once while it is valid.
//
// Children: "loadQuoteField", "loadQuoteMessage", "loadQuoteList", "loadQuoteCloseButton".

#include "core/liveness.h"
#include "documents/quote_to_sale.h"
#include "ui/theme.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace talmir {
class Notices;
}

namespace talmir::documents::gui {

struct LoadQuoteContext
{
    QuoteServices services;
    Notices& notices;
    QString branchId {};
    QString terminalCode {};
};

class LoadQuoteDialog : public QDialog
{
    Q_OBJECT

public:
    LoadQuoteDialog(LoadQuoteContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~LoadQuoteDialog() override;

    // Empties the field and searches again, as each opening does.
    void start();
    const QList<QuoteListRow>& rows() const { return m_rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void searched();
    void loadEnded();

private:
    QCoro::Task<> runSearch(QString text);
    QCoro::Task<> runLoad(int row);
    void showRows();

    LoadQuoteContext m_context;
    QLineEdit* m_field;
    QLabel* m_message;
    QListWidget* m_list;
    QPushButton* m_close;
    QTimer m_debounce;
    QList<QuoteListRow> m_rows;
    quint64 m_generation = 0;
    bool m_loading = false;
    Liveness m_liveness;
};

} // namespace talmir::documents::gui
