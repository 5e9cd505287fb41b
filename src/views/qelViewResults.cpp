#include "qelViewResults.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int TestNameWidth = 40;

// The system's long time format without the time zone, which the log has never shown.
QString LongTimeFormat(const QLocale& Locale) {
    QString format = Locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (!quoted && c == QLatin1Char('t')) {
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

} // namespace

TfrmViewResults::TfrmViewResults(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmViewResults"));
    setWindowTitle(ToQt(SViewResultsCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setFont(FixedWidthFont());
    Memo->document()->setDocumentMargin(FixedTextMargin);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setReadOnly(true);
    btnOK = new QPushButton(ToQt(SButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnClipboardCopy = new QPushButton(ToQt(SCopyToClipboard), this);
    btnClipboardCopy->setObjectName(QStringLiteral("btnClipboardCopy"));
    btnClipboardCopy->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnClipboardCopy);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    // Wide enough for the results column whole, the longest word in it included.
    std::string_view longest = STestItemOK;
    for (const std::string_view word : {STestItemFail, STestItemSkipped, STestItemCancelled}) {
        longest = word.size() > longest.size() ? word : longest;
    }
    const QString widest = ToQt(STestingItem) + QString(TestNameWidth, QLatin1Char('W')) + ToQt(longest);
    const QMargins margins = layout->contentsMargins();
    resize(std::max(499, PlainTextWidthFor(*Memo, widest) + margins.left() + margins.right()), 238);

    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnClipboardCopy, &QPushButton::clicked, this, [this] { btnClipboardCopyClick(); });
}

void TfrmViewResults::AddLine(const QString& Line) {
    Memo->appendPlainText(Line);
}

void TfrmViewResults::StartResults(const std::string& ArchiveName) {
    ClearResults();
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                          locale.toString(now.time(), LongTimeFormat(locale));
    AddLine(ToQt(STestingArchive) + PathToQt(ArchiveName) + QStringLiteral("  ") + stamp);
    AddLine(QString());
}

std::string TfrmViewResults::TestLineText(const std::string& Name, bool Ok) {
    return TestLineText(Name, Ok ? TTestResult::Ok : TTestResult::Fail);
}

std::string TfrmViewResults::TestLineText(const std::string& Name, TTestResult Result) {
    // Padded by characters, not bytes, so that columns line up for any name.
    QString name = PathToQt(Name);
    const qsizetype length = name.toUcs4().size();
    if (length < TestNameWidth) {
        name += QString(TestNameWidth - length, QLatin1Char(' '));
    }
    std::string_view word = STestItemOK;
    if (Result == TTestResult::Fail) {
        word = STestItemFail;
    } else if (Result == TTestResult::Skipped) {
        word = STestItemSkipped;
    } else if (Result == TTestResult::Cancelled) {
        word = STestItemCancelled;
    }
    return std::string(STestingItem) + FromQt(name) + std::string(word);
}

std::string TfrmViewResults::SummaryText(std::int64_t Errors) {
    if (Errors == 0) {
        return std::string(SStatusNoErrors);
    }
    return std::string(SStatusPrefix) + std::to_string(Errors) +
           std::string(Errors == 1 ? SStatusOneError : SStatusErrors);
}

std::vector<std::string> TfrmViewResults::SummaryLines(std::int64_t Errors, std::int64_t Skipped,
                                                       bool Cancelled) {
    std::vector<std::string> lines;
    if (Errors != 0 || (Skipped == 0 && !Cancelled)) {
        lines.push_back(SummaryText(Errors));
    }
    if (Skipped != 0) {
        lines.push_back(std::string(SStatusPrefix) + std::to_string(Skipped) +
                        std::string(Skipped == 1 ? SStatusOneSkipped : SStatusSkipped));
    }
    if (Cancelled) {
        lines.push_back(std::string(SStatusCancelled));
    }
    return lines;
}

void TfrmViewResults::AddTestLine(const std::string& Name, bool Ok) {
    AddLine(ToQt(TestLineText(Name, Ok)));
}

void TfrmViewResults::AddTestLine(const std::string& Name, TTestResult Result) {
    AddLine(ToQt(TestLineText(Name, Result)));
}

void TfrmViewResults::AddSummary(std::int64_t Errors, std::int64_t Skipped, bool Cancelled) {
    AddLine(QString());
    for (const std::string& line : SummaryLines(Errors, Skipped, Cancelled)) {
        AddLine(ToQt(line));
    }
}

void TfrmViewResults::ClearResults() {
    Memo->clear();
}

std::string TfrmViewResults::Text() const {
    return FromQt(Memo->toPlainText());
}

void TfrmViewResults::btnClipboardCopyClick() {
    Memo->selectAll();
    Memo->copy();
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SCopiedToClipboard);
    r.Caption = std::string(SInformationCaption);
    r.Icon = TMsgIcon::Information;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

void TfrmViewResults::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterOnMainForm(this);
    }
}

} // namespace vesk
