#pragma once

// The quote as an A4 PDF ("Proforma-<number>.pdf") in the Downloads folder, drawn with Qt's own PDF
// writer and the bundled font. Long quotes flow onto further pages; the totals, notes and stamp move to
// a new page whole rather than being cut.

#include "documents/quotes.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace talmir {
class DownloadsWriter;
class Notices;
class Opener;
} // namespace talmir

namespace talmir::documents {

// The family of the face bundled for papers, registered once; the system's sans face when it cannot be read.
QString pdfFamily();

struct BranchHeader
{
    QString id;
    QString name;
    QString rif;
    QString address;
    QString phone;
    QString email;
    QString logoBase64; // data URL
    QString stampBase64; // data URL
};

// The PDF's bytes.
QByteArray quotePdfBytes(const Quote& quote, const BranchHeader& branch);

// "Proforma-<quote number>.pdf".
QString quotePdfName(const Quote& quote);

struct SavedPdf
{
    std::optional<QString> path; // none: nothing could be written
    QString error; // why, when nothing was written
};

// Writes a new file into the Downloads folder (never over another; the name is cleaned).
SavedPdf savePdfToDownloads(DownloadsWriter& writer, const QByteArray& document, const QString& fileName);

// Draws the quote and saves it.
SavedPdf renderQuotePdf(DownloadsWriter& writer, const Quote& quote, const BranchHeader& branch);

// Opens the file with its default program, else shows it in its folder, else says where it is.
void openPdf(Opener& opener, Notices& notices, const QString& path);

} // namespace talmir::documents
