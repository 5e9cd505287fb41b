// The log window of an archive test: one line per tested item and a summary. The
// caller starts it with the archive's name, adds a line per item as the engine reports
// it, adds the summary and shows it modally.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmViewResults : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmViewResults(QWidget* Owner = nullptr);

    // Empties the log, then "Testing: " + ArchiveName + two blanks + the current date
    // (system short format) and time (system long format), then an empty line.
    void StartResults(const std::string& ArchiveName);
    // "testing: " + Name padded with blanks to 40 characters + " OK" or " FAIL".
    void AddTestLine(const std::string& Name, bool Ok);
    // An empty line, then the status line for the number of failed items.
    void AddSummary(std::int64_t Errors);
    void ClearResults();

    // The line AddTestLine adds, and the status line AddSummary adds.
    static std::string TestLineText(const std::string& Name, bool Ok);
    static std::string SummaryText(std::int64_t Errors);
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
