/*
 * Checks the text that justifies a credit or debit note at two levels. The free functions run
 * through data tables: Qt calls the method ending in _data first, then its twin once per row,
 * matching columns by name and type. NoteReasonChoice is then driven through sequences of calls,
 * where the order of choosing a reason, editing the text and changing the context decides what is
 * shown and whether it is accepted. Each test builds its own choice, so no state passes from one
 * to the next.
 */
#include "fiscal/note_templates.h"

#include <QTest>

using namespace talmir::fiscal;

namespace {

// Returns the first entry with the key. The "?" tells a missing key from an entry that exists with
// an empty text, as the last credit entry does, so a renamed key shows up as a wrong text.
QString templateOf(const QList<NoteTemplate>& templates, const QString& key)
{
    for (const auto& entry : templates) {
        if (entry.key == key)
            return entry.templateText;
    }
    return QStringLiteral("?");
}

} // namespace

// The justification of a note: every reason template filled from the invoice, the blanks that keep it from
// being confirmed, and the rules of choosing a reason that the note dialogs share.
class TestNoteTemplates : public QObject
{
    Q_OBJECT

private slots:
    // The debit column picks which of the two lists the key is looked up in, so a row with the
    // wrong flag ends in "?" rather than in its sentence.
    void fillsEachReason_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("debit");
        QTest::addColumn<QString>("filled");

        // Must agree with the date and invoice number that fillsEachReason puts in its context,
        // since each expected sentence is built around this reference.
        const QString doc = QStringLiteral("la Factura N° 123 de fecha 05/03/2026");
        QTest::newRow("devolucion") << "devolucion" << false
                                    << "Devolución de mercancía Acetaminofén, Agua, asociada a " + doc + ".";
        // The context holds no percentage, so [X] stays in the filled text as a blank for the
        // user; the same goes for the days, the cheque number and the bank in the debit rows.
        QTest::newRow("descuento") << "descuento" << false
                                   << "Descuento comercial otorgado del [X]% sobre el valor neto de " + doc + ".";
        QTest::newRow("error_exceso") << "error_exceso" << false
                                      << "Corrección por error de facturación en exceso en el precio unitario del "
                                         "ítem Acetaminofén, Agua, correspondiente a "
                + doc + ".";
        QTest::newRow("anulacion") << "anulacion" << false
                                   << "Anulación total de " + doc
                + " debido a la cancelación del servicio por parte del cliente antes de su ejecución.";
        QTest::newRow("diferencial_cambiario")
            << "diferencial_cambiario" << true
            << "Ajuste por diferencial cambiario según tasa oficial BCV a la fecha de pago, correspondiente al saldo "
               "pendiente de "
                + doc + ".";
        QTest::newRow("intereses_mora")
            << "intereses_mora" << true
            << "Cargos por intereses de mora generados por el retraso de [N° de días] días en el pago de " + doc + ".";
        // The product stays a blank here although the context names two products, unlike in the
        // return and overcharge rows, where the names are filled in.
        QTest::newRow("ajuste_precio") << "ajuste_precio" << true
                                       << "Ajuste de precio por incremento en el valor del producto [Nombre del "
                                          "producto], complementario a "
                + doc + ".";
        QTest::newRow("error_facturacion") << "error_facturacion" << true
                                           << "Corrección por error material en el precio unitario del ítem [Nombre], "
                                              "facturado de menos en "
                + doc + ".";
        QTest::newRow("gastos_recargos")
            << "gastos_recargos" << true
            << "Recargo adicional por concepto de flete y transporte de mercancía no incluidos en " + doc + ".";
        QTest::newRow("cheque_devuelto") << "cheque_devuelto" << true
                                         << "Recargo por cheque devuelto N° [N° de cheque] del Banco [Banco] más "
                                            "gastos bancarios de penalización, correspondiente a "
                + doc + ".";
    }

    void fillsEachReason()
    {
        QFETCH(QString, key);
        QFETCH(bool, debit);
        QFETCH(QString, filled);
        // The spaces around the date are deliberate: the expected sentences have none, so the date
        // must be trimmed on filling. The empty third field is the provisional number, not needed
        // once there is an invoice number.
        const NoteTemplateContext context { QStringLiteral(" 05/03/2026 "), QStringLiteral("123"), QString(),
            QStringLiteral("Acetaminofén, Agua") };
        const auto& templates = debit ? debitNoteTemplates() : creditNoteTemplates();
        QCOMPARE(fillNoteTemplate(templateOf(templates, key), context), filled);
    }

    // The order is part of what is checked, with "otro" closing both lists. Adding or moving a
    // reason means changing the expected lists here.
    void theSelectorsOrder()
    {
        QStringList credit;
        for (const auto& entry : creditNoteTemplates())
            credit << entry.key;
        QCOMPARE(credit, QStringList({ "devolucion", "descuento", "error_exceso", "anulacion", "otro" }));
        QStringList debit;
        for (const auto& entry : debitNoteTemplates())
            debit << entry.key;
        QCOMPARE(debit,
            QStringList({ "diferencial_cambiario", "intereses_mora", "ajuste_precio", "error_facturacion",
                "gastos_recargos", "cheque_devuelto", "otro" }));
        // The free-text reason brings no sentence of its own, which is why choosing it later
        // starts from an empty text.
        QVERIFY(creditNoteTemplates().last().templateText.isEmpty());
    }

    void theDocumentReference_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("invoice");
        QTest::addColumn<QString>("provisional");
        QTest::addColumn<QString>("text");

        // With both numbers present the invoice number wins and the provisional 1000042 does not
        // appear.
        QTest::newRow("invoice") << "05/03/2026"
                                 << "123"
                                 << "1000042"
                                 << "la Factura N° 123 de fecha 05/03/2026";
        QTest::newRow("invoice without date") << ""
                                              << "123"
                                              << ""
                                              << "la Factura N° 123 de fecha [DD/MM/AAAA]";
        // An invoice number of two spaces counts as none, so the reference falls back to the
        // provisional number and says that the fiscal document is still to come.
        QTest::newRow("sale awaiting its invoice")
            << "05/03/2026"
            << "  "
            << "1000042"
            << "la venta N° 1000042 de fecha 05/03/2026, pendiente de emisión de documento fiscal";
        // With neither number the wording is that of an invoice with both blanks, not that of a
        // sale, so the user is asked for the invoice's data.
        QTest::newRow("nothing known") << ""
                                       << ""
                                       << ""
                                       << "la Factura N° [Número] de fecha [DD/MM/AAAA]";
    }

    void theDocumentReference()
    {
        QFETCH(QString, date);
        QFETCH(QString, invoice);
        QFETCH(QString, provisional);
        QFETCH(QString, text);
        QCOMPARE(documentReferenceText({ date, invoice, provisional, {} }), text);
        // Both occurrences of the document mark must be replaced, not just the first, and an empty
        // product list turns into a bracketed request.
        QCOMPARE(fillNoteTemplate(QStringLiteral("${doc} / ${doc} / ${product}"), { date, invoice, provisional, {} }),
            text + " / " + text + " / [indicar producto]");
    }

    // The two results are separate columns because a text can be free of blanks and still be
    // refused for its length.
    void blanksAndAcceptance_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blanks");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("filled") << "Cargo por flete" << false << true;
        QTest::newRow("a blank") << "Retraso de [N° de días] días" << true << false;
        // A blank needs an opening bracket, something inside and a closing one; neither [] nor a
        // lone [ holds the note back.
        QTest::newRow("empty brackets are no blank") << "Cargo [] por flete" << false << true;
        QTest::newRow("an unclosed bracket") << "Cargo [por flete" << false << true;
        // Length is measured after trimming: this text is eight characters long as typed but four
        // without its spaces, one short of the five required.
        QTest::newRow("four characters") << "  Flet  " << false << false;
        QTest::newRow("five characters") << " Flete " << false << true;
    }

    void blanksAndAcceptance()
    {
        QFETCH(QString, text);
        QFETCH(bool, blanks);
        QFETCH(bool, accepted);
        QCOMPARE(hasBlanks(text), blanks);
        QCOMPARE(isJustificationAccepted(text), accepted);
    }

    void choosingADebitReason()
    {
        // The context fields go in the order date, invoice number, provisional number, products.
        // Until a reason is chosen there is nothing to edit and nothing to accept.
        NoteReasonChoice choice(debitNoteTemplates(), { QStringLiteral("05/03/2026"), QStringLiteral("123"), {}, {} });
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::None);
        QVERIFY(!choice.accepted());

        // No blanks: shown as a caption and accepted at once.
        choice.choose(QStringLiteral("diferencial_cambiario"));
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::Caption);
        QVERIFY(choice.text().endsWith("saldo pendiente de la Factura N° 123 de fecha 05/03/2026."));
        QVERIFY(choice.accepted());

        // Blanks: editable until every one is replaced, and the field stays once they are.
        choice.choose(QStringLiteral("cheque_devuelto"));
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::Blanks);
        QVERIFY(!choice.accepted());
        QString text = choice.text();
        // QString::replace changes the local text in place and returns it, so the second
        // replacement below starts from a text that already has the cheque number. With one of the
        // two blanks left the note is still refused.
        choice.setText(text.replace(QStringLiteral("[N° de cheque]"), QStringLiteral("4411")));
        QVERIFY(!choice.accepted());
        choice.setText(text.replace(QStringLiteral("[Banco]"), QStringLiteral("Mercantil")));
        QVERIFY(choice.accepted());
        // The mode is fixed by the template, not by what the text holds now; otherwise the field
        // would close under the user as the last blank was typed over.
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::Blanks);

        // "otro": free text of at least five characters.
        choice.choose(QStringLiteral("otro"));
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::FreeText);
        // Nothing of the cheque text edited just before carries over to the new reason.
        QVERIFY(choice.text().isEmpty());
        choice.setText(QStringLiteral("Flet"));
        QVERIFY(!choice.accepted());
        choice.setText(QStringLiteral("Flete"));
        QVERIFY(choice.accepted());

        // An unknown key is ignored and the earlier choice stands, so a stale selector value
        // cannot leave the note without a reason.
        choice.choose(QStringLiteral("no-existe"));
        QCOMPARE(choice.key(), QStringLiteral("otro"));
    }

    void theInvoiceDateMissing()
    {
        // The same reason was a plain caption when the date was known. Here the missing date
        // leaves [DD/MM/AAAA] in the text, which counts as a blank and makes it editable and not
        // yet acceptable.
        NoteReasonChoice choice(debitNoteTemplates(), { {}, QStringLiteral("123"), {}, {} });
        choice.choose(QStringLiteral("diferencial_cambiario"));
        QCOMPARE(choice.editing(), NoteReasonChoice::Editing::Blanks);
        QVERIFY(choice.text().contains("la Factura N° 123 de fecha [DD/MM/AAAA]"));
        QVERIFY(!choice.accepted());
        // The invoice's date arrives: an untouched text is filled again.
        choice.setContext({ QStringLiteral("05/03/2026"), QStringLiteral("123"), {}, {} });
        QVERIFY(choice.accepted());
    }

    void goodsThatDoNotGoBackOnSale()
    {
        NoteReasonChoice choice(creditNoteTemplates(),
            { QStringLiteral("05/03/2026"), QStringLiteral("123"), {}, QStringLiteral("Acetaminofén") });
        // Set before any reason is chosen: the answer has to be remembered and applied when the
        // return text is filled.
        choice.setGoodsBackOnSale(false);
        choice.choose(QStringLiteral("devolucion"));
        QCOMPARE(choice.text(),
            QStringLiteral("Devolución de mercancía Acetaminofén recibida en mal estado, asociada a la Factura N° 123 "
                           "de fecha 05/03/2026."));
        // Changing the answer afterwards fills the untouched text again, and the words about bad
        // condition disappear.
        choice.setGoodsBackOnSale(true);
        QCOMPARE(choice.text(),
            QStringLiteral("Devolución de mercancía Acetaminofén, asociada a la Factura N° 123 de fecha 05/03/2026."));

        // An edited text stays whatever the answer.
        choice.setText(choice.text() + QStringLiteral(" Caja sellada."));
        // Taken after the edit, so the comparison shows that the user's words survive a change
        // that would have rewritten an untouched text.
        const QString edited = choice.text();
        choice.setGoodsBackOnSale(false);
        QCOMPARE(choice.text(), edited);
    }
};

// Runs under a core application without any GUI. The moc include after it is needed because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestNoteTemplates)
#include "test_note_templates.moc"
