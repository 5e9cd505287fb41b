// Printing the list of the archive views' base: the report's data pipeline over the
// rows in display order, and the report itself (header, rows and footer per page) on
// the chosen printer or any paged device.
#include "qelBaseZipFrm.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>

namespace vesk {

// --- Printing -------------------------------------------------------------------------

std::string TfrmBaseZip::ppJITPipelineGetDataSetName() {
    return std::string(SReportDataSet);
}

// Must run before each print pass: the field reader below tracks its row from these two values,
// and a stale pair would start the report part-way down the list.
void TfrmBaseZip::ResetPrintCursor() {
    FPrintRecord = 0;
    FPrintRow = 0;
}

// The row moves on by one each time RecordIndex differs from the last call, so it is not
// RecordIndex itself. Records must be asked for in order, all fields of one record together. For
// example, five calls for record 0 read row 0, and the next call for record 1 moves to row 1.
std::string TfrmBaseZip::ppJITPipelineGetFieldValue(int RecordIndex, const std::string& FieldName) {
    if (RecordIndex != FPrintRecord) {
        FPrintRecord = RecordIndex;
        ++FPrintRow;
    }
    // Past the last row, every field comes back empty.
    if (FPrintRow >= FOrder.size()) {
        return {};
    }
    TArchiveItem item;
    GetItem(FOrder[FPrintRow], item);
    const TItemRec rec = ItemRecord(FOrder[FPrintRow], item);
    // Field names match whatever their case; an unknown name gives an empty value.
    const std::string field = FromQt(ToQt(FieldName).toUpper());
    if (field == "FILENAME") {
        return PathToShown(rec.Name);
    }
    if (field == "FILETYPE") {
        return std::string(rec.TypeName);
    }
    if (field == "FILEMODIFIED") {
        return ListDateTimeText(rec.Modified);
    }
    if (field == "FILESIZE") {
        return IntToStrThousands(rec.Size);
    }
    if (field == "FILERATIO") {
        return std::to_string(rec.Ratio) + "%";
    }
    return {};
}

void TfrmBaseZip::PrintList(const std::string& ArchiveName, const std::function<bool()>& StillAsRead) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(ToQt(SReportDocumentName));
    TPrintDialogRequest request;
    request.Owner = MainWindowHandle;
    // The PDF name offered is the archive's own folder and base name: /a/b.zip gives /a/b.pdf.
    request.PdfFileName = ExtractFilePath(ArchiveName) + StripFileExt(ExtractFileName(ArchiveName)) + ".pdf";
    if (!DesktopServices().PrintDialog(request, printer)) {
        return;
    }
    // The file may have been replaced while the print dialog was up.
    if (StillAsRead && !StillAsRead()) {
        return;
    }
    // A PDF file is written by its name's bytes: the dialog holds the name as the
    // windows show paths, and Qt would write a name that is not UTF-8 as another one.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // The stream owns the file handle, and QFile only borrows it (DontCloseHandle). Declaring
        // out, then file, then writer destroys them in reverse order, so the writer finishes
        // before the handle closes.
        TFileStream out(PathFromQt(printer.outputFileName()), fmCreate);
        QFile file;
        if (!file.open(out.Handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            throw Exception("The list could not be printed");
        }
        QPdfWriter writer(&file);
        // The writer takes the printer's resolution, so the layout below measures the same as on
        // the printer.
        writer.setResolution(printer.resolution());
        writer.setTitle(printer.docName());
        writer.setCreator(printer.creator());
        PrintListTo(writer, ArchiveName);
        return;
    }
    PrintListTo(printer, ArchiveName);
}

void TfrmBaseZip::PrintListTo(QPagedPaintDevice& Device, const std::string& ArchiveName) {
    Device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&Device)) {
        throw Exception("The list could not be printed");
    }
    // Painting starts at the printable area's corner, so the area used is the same size placed at
    // the origin.
    const QRect page = Device.pageLayout().paintRectPixels(Device.logicalDpiX());
    const QRect area(0, 0, page.width(), page.height());
    QFont font(QStringLiteral("Arial"), 9);
    painter.setFont(font);
    // A line is 1.2 font heights: a font 50 pixels high gives 60-pixel lines, and 120 pixels each
    // for header and footer.
    const int line = painter.fontMetrics().height() * 6 / 5;
    const int headerHeight = line * 2;
    const int footerHeight = line * 2;
    // With an area 3000 pixels high and 60-pixel lines, (3000 − 240) / 60 gives 46 rows. At least
    // one row is kept however small the page.
    const int rowsPerPage = std::max(1, (area.height() - headerHeight - footerHeight) / line);
    const int records = static_cast<int>(FOrder.size());
    // Pages are rounded up, so 100 records at 46 per page make 3 pages. An empty list still prints
    // one page with header and footer.
    const int pages = std::max(1, (records + rowsPerPage - 1) / rowsPerPage);
    // Column bands: name, type, modified, size (right), ratio (right).
    const int w = area.width();
    // Band edges are percentages of the width. Each cell below stops half a line short of the next
    // edge to leave a gap.
    const int x[6] = {0, w * 38 / 100, w * 60 / 100, w * 78 / 100, w * 90 / 100, w};
    const int flags[5] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
    const QString printed = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);

    ResetPrintCursor();
    int record = 0;
    for (int p = 1; p <= pages; ++p) {
        // If the device refuses a new page, printing stops with the pages done so far.
        if (p > 1 && !Device.newPage()) {
            break;
        }
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        for (int c = 0; c < 5; ++c) {
            painter.drawText(QRect(x[c], 0, x[c + 1] - x[c] - line / 2, line), flags[c] | Qt::AlignVCenter,
                             ToQt(SReportHeaders[static_cast<std::size_t>(c)]));
        }
        painter.drawLine(0, line + line / 4, w, line + line / 4);
        painter.setFont(font);
        int y = headerHeight;
        // record carries over from page to page, so each page picks up where the last one ended.
        for (int r = 0; r < rowsPerPage && record < records; ++r, ++record) {
            for (int c = 0; c < 5; ++c) {
                const std::string value = ppJITPipelineGetFieldValue(
                    record, std::string(SReportFields[static_cast<std::size_t>(c)]));
                const QRect cell(x[c], y, x[c + 1] - x[c] - line / 2, line);
                painter.drawText(cell, flags[c] | Qt::AlignVCenter,
                                 painter.fontMetrics().elidedText(ToQt(value), Qt::ElideRight, cell.width()));
            }
            y += line;
        }
        // The footer takes the area's last line: print time on the left, the archive name
        // shortened in the middle, and the page of the total on the right.
        const int footerTop = area.height() - line;
        painter.drawText(QRect(0, footerTop, w / 3, line), Qt::AlignLeft | Qt::AlignVCenter, printed);
        painter.drawText(QRect(w / 3, footerTop, w / 3, line), Qt::AlignHCenter | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(PathToQt(ArchiveName), Qt::ElideMiddle, w / 3));
        painter.drawText(QRect(2 * w / 3, footerTop, w / 3, line), Qt::AlignRight | Qt::AlignVCenter,
                         ToQt(Format(SReportPageFormat, {std::int64_t{p}, std::int64_t{pages}})));
    }
    painter.end();
}

} // namespace vesk
