// The test-results window: the log's lines byte for byte, its start and summary, and
// copying it to the clipboard.
#include "DialogTestSupport.h"
#include "qelViewResults.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>

using namespace vesk;
using namespace vesk::test;

namespace {

// Splits the memo text at each newline, so a trailing newline would show up as a final empty
// element.
std::vector<std::string> Lines(const TfrmViewResults& Form) {
    std::vector<std::string> lines;
    for (const QString& l : Form.Memo->toPlainText().split(QLatin1Char('\n'))) {
        lines.push_back(l.toStdString());
    }
    return lines;
}

TEST_F(DialogTest, ATestLinePadsTheNameToFortyCharacters) {
    struct {
        std::string Name;
        bool Ok;
        std::string Line;
    } const cases[] = {
        // A 10-character name has 30 blanks between it and " OK".
        {"readme.txt", true, "testing: readme.txt" + std::string(30, ' ') + " OK"},
        {"readme.txt", false, "testing: readme.txt" + std::string(30, ' ') + " FAIL"},
        {"", true, "testing: " + std::string(40, ' ') + " OK"},
        {std::string(40, 'n'), true, "testing: " + std::string(40, 'n') + " OK"},
        // Longer names are not cut.
        {std::string(55, 'n'), false, "testing: " + std::string(55, 'n') + " FAIL"},
        // Characters, not bytes: "é" and "€" are one character each.
        {"café/€.txt", true, "testing: café/€.txt" + std::string(30, ' ') + " OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmViewResults::TestLineText(c.Name, c.Ok), c.Line) << c.Name;
    }
    // An item that was not checked at all says so in the same column.
    EXPECT_EQ(TfrmViewResults::TestLineText("readme.txt", TTestResult::Skipped),
              "testing: readme.txt" + std::string(30, ' ') + " SKIPPED");
}

// Only a count of exactly one takes the singular "error", and zero is worded as "No errors"
// instead of "0 errors".
TEST_F(DialogTest, TheSummarySaysErrorForOneFailureAndErrorsForMore) {
    EXPECT_EQ(TfrmViewResults::SummaryText(0), "Status: No errors found in archive.");
    EXPECT_EQ(TfrmViewResults::SummaryText(1), "Status: 1 error found in archive.");
    EXPECT_EQ(TfrmViewResults::SummaryText(2), "Status: 2 errors found in archive.");
    EXPECT_EQ(TfrmViewResults::SummaryText(1234), "Status: 1234 errors found in archive.");
}

TEST_F(DialogTest, WithSkippedItemsOrACancelTheSummaryNeverSaysNoErrors) {
    const std::string cancelled = "Status: Operation was cancelled.";
    struct {
        std::int64_t Errors;
        std::int64_t Skipped;
        bool Cancelled;
        std::vector<std::string> Lines;
    } const cases[] = {
        {0, 0, false, {"Status: No errors found in archive."}},
        {0, 1, false, {"Status: 1 file skipped, not tested."}},
        {0, 3, false, {"Status: 3 files skipped, not tested."}},
        {2, 1, false, {"Status: 2 errors found in archive.", "Status: 1 file skipped, not tested."}},
        {1, 0, false, {"Status: 1 error found in archive."}},
        {0, 0, true, {cancelled}},
        {0, 1, true, {"Status: 1 file skipped, not tested.", cancelled}},
        {1, 0, true, {"Status: 1 error found in archive.", cancelled}},
    };
    for (const auto& c : cases) {
        // SummaryLines is checked on its own first, then through AddSummary, to show the window
        // writes the same lines.
        EXPECT_EQ(TfrmViewResults::SummaryLines(c.Errors, c.Skipped, c.Cancelled), c.Lines)
            << c.Errors << " " << c.Skipped << " " << c.Cancelled;
        TfrmViewResults form;
        // The start line, its blank line and one test line always come before the summary.
        form.StartResults("x.zip");
        form.AddTestLine("a", true);
        form.AddSummary(c.Errors, c.Skipped, c.Cancelled);
        std::vector<std::string> lines = Lines(form);
        // The three leading lines are guarded before they are erased, so a short log fails the
        // assertion instead of erasing past the end.
        ASSERT_GT(lines.size(), 3u);
        // Removes the header, the blank line after it and the test line of "a", which leaves the
        // blank separator and the status lines.
        lines.erase(lines.begin(), lines.begin() + 3);
        std::vector<std::string> expected = {""};
        expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
        EXPECT_EQ(lines, expected) << "an empty line, then the status";
    }
}

TEST_F(DialogTest, AWholeLogStartsWithTheArchiveAndTheTimeAndEndsWithTheSummary) {
    TfrmViewResults form;
    // The leftover text must be replaced by StartResults, or the line count of six below would not
    // hold.
    form.Memo->setPlainText(QStringLiteral("left over from before"));
    const QDate today = QDate::currentDate();
    form.StartResults("/home/u/my archive.zip");
    form.AddTestLine("a.txt", true);
    form.AddTestLine("sub/b.bin", false);
    form.AddSummary(1);

    const auto lines = Lines(form);
    ASSERT_EQ(lines.size(), 6u);
    // The archive path is followed by two blanks, then the date and time.
    const std::string prefix = "Testing: /home/u/my archive.zip  ";
    ASSERT_EQ(lines[0].substr(0, prefix.size()), prefix);
    const std::string stamp = lines[0].substr(prefix.size());
    // The date is compared in the system locale's short format, so the test holds in any locale.
    const QString date = QLocale::system().toString(today, QLocale::ShortFormat);
    EXPECT_EQ(stamp.substr(0, date.toStdString().size()), date.toStdString()) << stamp;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\d{1,2}:\\d{2}:\\d{2}"))
                    .match(QString::fromStdString(stamp))
                    .hasMatch())
        << "the long time has seconds: " << stamp;
    EXPECT_EQ(lines[1], "");
    // "a.txt" is 5 characters, so 35 blanks pad it to 40. Likewise "sub/b.bin" is 9 characters and
    // takes 31.
    EXPECT_EQ(lines[2], "testing: a.txt" + std::string(35, ' ') + " OK");
    EXPECT_EQ(lines[3], "testing: sub/b.bin" + std::string(31, ' ') + " FAIL");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Status: 1 error found in archive.");

    form.StartResults("second.zip");
    // A second start leaves only its own header line and the blank line that follows it.
    EXPECT_EQ(Lines(form).size(), 2u) << "a new start empties the log";
    form.ClearResults();
    EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
}

TEST_F(DialogTest, CopyToClipboardCopiesTheWholeLogAndSaysSo) {
    TfrmViewResults form;
    form.StartResults("x.zip");
    form.AddTestLine("a", true);
    form.AddSummary(0);
    // Clearing first means the equality below cannot pass on whatever the clipboard held before.
    QGuiApplication::clipboard()->clear();
    form.btnClipboardCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), form.Memo->toPlainText());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Text has been sucessfully copied to the clipboard.");
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Information);
}

TEST_F(DialogTest, TheResultsWindowLooksAsItShould) {
    TfrmViewResults form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("View Results"));
    // The width only has a lower bound, while the height must match exactly.
    EXPECT_GE(form.width(), 499);
    EXPECT_EQ(form.height(), 238);
    // The desktop's fixed-width font, as large as the interface's text, off the edges.
    EXPECT_TRUE(DrawsInFixedWidth(form.Memo->font())) << QFontInfo(form.Memo->font()).family().toStdString();
    EXPECT_EQ(QFontInfo(form.Memo->font()).pointSizeF(), QFontInfo(QApplication::font()).pointSizeF());
    EXPECT_GT(form.Memo->document()->documentMargin(), 0);
    EXPECT_EQ(form.Memo->lineWrapMode(), QPlainTextEdit::NoWrap) << "long names scroll sideways";
    EXPECT_EQ(form.btnClipboardCopy->text(), QStringLiteral("Copy to Clipboard"));
    const int result = RunModal(form, [&] { form.btnOK->click(); });
    EXPECT_EQ(result, mrOk);
}

// At its default size the results column shows whole for a name as wide as the name
// column, the longest result ("NOT CHECKED (cancelled)") included.
TEST_F(DialogTest, TheResultsColumnShowsWholeAtTheDefaultSize) {
    TfrmViewResults form;
    const std::string name(40, 'n');
    for (const TTestResult r :
         {TTestResult::Ok, TTestResult::Fail, TTestResult::Skipped, TTestResult::Cancelled}) {
        form.AddTestLine(name, r);
    }
    form.show();
    QCoreApplication::processEvents();
    const QFontMetrics metrics(form.Memo->font());
    // The document margin applies on both sides, hence twice the margin is added to each line's
    // width below.
    const int margin = static_cast<int>(form.Memo->document()->documentMargin());
    // Each line is a 40-character name padded to the name column plus one of the four results, so
    // the widest result sets the limit.
    for (const std::string& line : Lines(form)) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(line)) + 2 * margin,
                  form.Memo->viewport()->width())
            << line;
    }
    // A maximum of zero means the viewport never needs to scroll sideways for these lines.
    EXPECT_EQ(form.Memo->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to";
    form.hide();
}

} // namespace
