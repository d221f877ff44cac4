/*
 * Holds sample headers and a sample document next to the exact bytes a printer should receive for
 * them. Input and bytes form a pair, so a change on one side needs the same change on the other.
 * Lines are 44 columns wide, and the padding and wrapping below follow from that.
 */
#pragma once

#include "fiscal/receipt_layout.h"

#include <QByteArray>

// Papers written out byte by byte, to hold the layouts to what the printer must receive.
namespace talmir::test {

// clang-format off

inline fiscal::BusinessHeader goldenHeader()
{
    // The values go by position: name, tax id, address, city and state, phone and footer. Swapping
    // two of them would still compile, as they are all strings.
    return { QStringLiteral("Farmacia Talmir"), QStringLiteral("J-31234567-8"),
        QStringLiteral("Av. Principal de Los Ruices, Edificio Centro Empresarial, Piso 1"),
        QStringLiteral("Caracas, Miranda"), QStringLiteral("0212-5551234"),
        QStringLiteral("Gracias por elegirnos. Te esperamos pronto.") };
}

// The settings' sample paper under goldenHeader(); the phone is not printed.
inline QByteArray goldenTestReceipt()
{
    const QByteArray sep = QByteArray(44, '-') + '\n';
    // Commands use QByteArrayLiteral because several end in a zero byte, where a plain C string
    // would be cut short. They are also kept apart from the text: in "\x01Fa" the letters would be
    // read as more hex digits. Padding fills 44 columns: 18 for the first product, 17 spaces and 9
    // for the price. The address breaks after "Centro", which ends exactly at column 44.
    return QByteArrayLiteral("\x1b@\x1b\x61\x01")
        + "J-31234567-8\n"
        + QByteArrayLiteral("\x1b\x45\x01") + "Farmacia Talmir\n" + QByteArrayLiteral("\x1b\x45\x00")
        + "Av. Principal de Los Ruices, Edificio Centro\n"
        + "Empresarial, Piso 1\n"
        + "Caracas, Miranda\n"
        + "\n"
        + QByteArrayLiteral("\x1b\x45\x01") + "IMPRESION DE PRUEBA\n" + QByteArrayLiteral("\x1b\x45\x00")
        + "Para revisar la impresora y el encabezado\n"
        + QByteArrayLiteral("\x1b\x61\x00") + sep
        + "Producto de prueba" + QByteArray(17, ' ') + "Bs 200,00\n"
        + "Otro producto" + QByteArray(22, ' ') + "Bs 232,00\n"
        + sep + QByteArrayLiteral("\x1b\x61\x01") + "Total\n"
        + QByteArrayLiteral("\x1b\x45\x01") + "Bs 432,00\n" + QByteArrayLiteral("\x1b\x45\x00")
        + QByteArrayLiteral("\x1b\x61\x00")
        + sep + "PRUEBA: SIN VALIDEZ\n"
        + "\n" + QByteArrayLiteral("\x1b\x61\x01") + "Gracias por elegirnos. Te esperamos pronto.\n"
        + QByteArrayLiteral("\x1b\x61\x00")
        + QByteArrayLiteral("\x1b\x64\x03\x1d\x56\x42\x00");
}

// A store-credit voucher with every part of a document, accents and typographic signs included.
inline fiscal::TicketDocument goldenVoucher()
{
    fiscal::TicketDocument document;
    document.title = QStringLiteral("CRÉDITO A FAVOR");
    document.subtitle = QStringLiteral("Devolución de la factura N° 00001520");
    document.rows = {
        { QStringLiteral("Cliente"), QStringLiteral("José Peña") },
        { QStringLiteral("Documento"), QStringLiteral("V-12.345.678") },
        { QStringLiteral("Fecha"), QStringLiteral("14/03/2026 15:30") },
    };
    document.highlight = fiscal::TicketHighlight { QStringLiteral("Saldo a favor"), QStringLiteral("Bs 1.234,56"),
        QStringLiteral("USD 25,00 · €23,10") };
    document.code = fiscal::TicketCode { QStringLiteral("Código del vale"), QStringLiteral("CF-7K3Q-92XD") };
    document.notes = { QStringLiteral(
        "Presente este vale en caja para usarlo. Válido por 30 días — «sin cambio en efectivo».") };
    return document;
}

// Name and tax id alone: with no address, city or footer, those lines must vanish from the paper
// without leaving blanks.
inline fiscal::BusinessHeader goldenVoucherHeader()
{
    fiscal::BusinessHeader header;
    header.name = QStringLiteral("Farmacia Talmir");
    header.rif = QStringLiteral("J-31234567-8");
    return header;
}

inline QByteArray goldenVoucherBytes()
{
    const QByteArray sep = QByteArray(44, '-') + '\n';
    const QByteArray boldOn = QByteArrayLiteral("\x1b\x45\x01");
    const QByteArray boldOff = QByteArrayLiteral("\x1b\x45\x00");
    const QByteArray center = QByteArrayLiteral("\x1b\x61\x01");
    const QByteArray left = QByteArrayLiteral("\x1b\x61\x00");
    // Text comes out in plain ASCII: accents are dropped, "N°" becomes "Nro.", "€" becomes "EUR",
    // and the middle dot and the long dash become "-". Widths are counted after that change. The
    // second line of the note stops at 35 columns because the next word, with its space, quote and
    // full stop, would take it to 46.
    return QByteArrayLiteral("\x1b@") + center
        + "J-31234567-8\n"
        + boldOn + "Farmacia Talmir\n" + boldOff
        + "\n"
        + boldOn + "CREDITO A FAVOR\n" + boldOff
        + "Devolucion de la factura Nro. 00001520\n"
        + left + sep
        + "Cliente" + QByteArray(28, ' ') + "Jose Pena\n"
        + "Documento" + QByteArray(23, ' ') + "V-12.345.678\n"
        + "Fecha" + QByteArray(23, ' ') + "14/03/2026 15:30\n"
        + sep + center + "Saldo a favor\n" + boldOn + "Bs 1.234,56\n" + boldOff + "USD 25,00 - EUR23,10\n" + left
        + sep + center + "Codigo del vale\n" + boldOn + "CF-7K3Q-92XD\n" + boldOff + left
        + sep
        + "Presente este vale en caja para usarlo.\n"
        + "Valido por 30 dias - \"sin cambio en\n"
        + "efectivo\".\n"
        + QByteArrayLiteral("\x1b\x64\x03\x1d\x56\x42\x00");
}
// clang-format on

} // namespace talmir::test
