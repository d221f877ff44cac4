#pragma once

// What the bill chooser shows and how a click changes the choice: the drawer's bills grouped by the
// denominations that leave, the count of bills identified, and the rule that keeps the choice within
// the number of bills of each denomination that go out.

#include "payments/change_bills.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace talmir::payments {

inline const QString BILL_CHOOSER_HEADING = QStringLiteral("¿CUÁL BILLETE LE ESTÁ DANDO?");
inline const QString BILL_CHOOSER_DIALOG_TITLE = QStringLiteral("¿Cuál billete le está dando?");
inline const QString BILL_CHOOSER_SEARCH = QStringLiteral("Buscar por serial");
inline const QString BILLS_ALL_IDENTIFIED_FOOTER
    = QStringLiteral("Queda anotado qué billete se entregó y cuáles siguen en la gaveta.");
inline const QString BILLS_PARTLY_IDENTIFIED_FOOTER
    = QStringLiteral("Lo que no marque queda anotado como decidido por el sistema: sirve para el arqueo, no para "
                     "saber qué billete se entregó.");
inline const QString BILL_PICKER_IDENTIFIED = QStringLiteral("Billetes identificados");
inline const QString BILL_PICKER_LEAVING = QStringLiteral("Billetes que entrega");

class BillChoice
{
public:
    struct Row
    {
        QString id;
        QString label; // the serial, or "sin serial · {position}"
        bool chosen = false;
    };

    struct Group
    {
        double denomination = 0;
        QString title; // "$20 · entrega 2"[" · la gaveta no tiene ninguno anotado"]
        QList<Row> rows;
    };

    BillChoice(QList<double> denominations, QList<data::DrawerBill> drawer, QStringList chosen);

    const QList<double>& denominations() const { return m_denominations; }
    const QList<data::DrawerBill>& drawer() const { return m_drawer; }
    const QStringList& chosen() const { return m_chosen; }

    // Some denomination that leaves has a bill in the drawer: otherwise there is nothing to choose.
    bool hasCandidates() const;
    int identified() const;
    int total() const { return static_cast<int>(m_denominations.size()); }
    bool allIdentified() const { return total() > 0 && identified() == total(); }
    // "{identified} de {total}".
    QString chipText() const;
    QString footerText() const;

    // One group per distinct denomination, largest first. A search keeps the bills whose serial holds the
    // text (capitals aside) and every chosen bill.
    QList<Group> groups(const QString& search = {}) const;

    // The choice after a click on the bill: a chosen one is unmarked; another is added at the end, after
    // unmarking the earliest chosen ones of its denomination that no longer fit.
    QStringList toggled(const QString& billId) const;

private:
    const data::DrawerBill* bill(const QString& id) const;

    QList<double> m_denominations;
    QList<data::DrawerBill> m_drawer;
    QStringList m_chosen;
};

} // namespace talmir::payments
