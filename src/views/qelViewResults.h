// The log window of an archive test: one line per tested item and a summary. The
// caller starts it with the archive's name, adds a line per item as the engine reports
// it, adds the summary and shows it modally.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

// What the test of one item found.
enum class TTestResult { Ok, Fail, Skipped, Cancelled };

class TfrmViewResults : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmViewResults(QWidget* Owner = nullptr);

    // Empties the log, then "Testing: " + ArchiveName + two blanks + the current date
    // (system short format) and time (system long format), then an empty line.
    void StartResults(const std::string& ArchiveName);
    // "testing: " + Name padded with blanks to 40 characters + " OK" or " FAIL".
    void AddTestLine(const std::string& Name, bool Ok);
    // The same, or " SKIPPED" for an item that was not checked at all, or
    // " NOT CHECKED (cancelled)" for one whose check a cancel cut short.
    void AddTestLine(const std::string& Name, TTestResult Result);
    // An empty line, then the status line for the number of failed items. With items
    // skipped or a test that was cancelled the archive is not called free of errors:
    // the status says how many were skipped and that the test was cancelled (after the
    // errors, when there are any).
    void AddSummary(std::int64_t Errors, std::int64_t Skipped = 0, bool Cancelled = false);
    void ClearResults();

    // The line AddTestLine adds, and the status lines AddSummary adds.
    static std::string TestLineText(const std::string& Name, bool Ok);
    static std::string TestLineText(const std::string& Name, TTestResult Result);
    static std::string SummaryText(std::int64_t Errors);
    static std::vector<std::string> SummaryLines(std::int64_t Errors, std::int64_t Skipped, bool Cancelled);
    // The log's lines, for callers that keep or print them.
    std::string Text() const;

    // --- Controls -----------------------------------------------------------------------

    QPlainTextEdit* Memo = nullptr;
    QPushButton* btnOK = nullptr; // mrOk
    QPushButton* btnClipboardCopy = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    // Copies the whole log to the clipboard and says so.
    void btnClipboardCopyClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void AddLine(const QString& Line);
};

} // namespace vesk
