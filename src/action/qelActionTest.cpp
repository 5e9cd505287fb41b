#include "qelActionTest.h"

#include "qelActionExtract.h"
#include "qelActionProgress.h"
#include "qelActionStrings.h"
#include "qelDialogSupport.h"
#include "qelMnuHlperMain.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"
#include "rtl/SysUtils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <set>

namespace vesk {

using namespace action;

namespace {

constexpr qsizetype ItemNameWidth = 40;

} // namespace

TfrmTestArchive::TfrmTestArchive(QWidget* Owner)
    : TMyCustomForm(Owner), FZipArchive(std::make_unique<TZipArchiverVesk>()) {
    setObjectName(QStringLiteral("frmTestArchive"));
    setWindowTitle(ToQt(STestCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(491, 211);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // The results are columns: the name, then OK or FAIL.
    Memo->setFont(FixedWidthFont());
    Memo->document()->setDocumentMargin(FixedTextMargin);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setVisible(false);
    btnOK = new QPushButton(ToQt(SActButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setEnabled(false);
    btnClipboardCopy = new QPushButton(ToQt(SActButtonCopy), this);
    btnClipboardCopy->setObjectName(QStringLiteral("btnClipboardCopy"));
    btnClipboardCopy->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(ProgressBar, 1);
    row->addWidget(btnClipboardCopy);
    row->addWidget(btnOK);
    layout->addLayout(row);
    // Wide enough for the results column whole, the longest word in it included.
    std::string_view longest = STestOk;
    for (const std::string_view word : {STestFail, STestSkipped, STestCancelled}) {
        longest = word.size() > longest.size() ? word : longest;
    }
    const QString widest = ToQt(STestItem) + QString(ItemNameWidth, QLatin1Char('W')) + ToQt(longest);
    const QMargins margins = layout->contentsMargins();
    setFixedSize(std::max(491, PlainTextWidthFor(*Memo, widest) + margins.left() + margins.right()), 211);
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnClipboardCopy, &QPushButton::clicked, this, [this] { btnClipboardCopyClick(); });

    TZipArchiverVesk& e = *FZipArchive;
    SetUpActionEngine(e);
    e.OnFileProgress = [this](TComponent*, const std::string& FileName, double, TZAProcessOperation,
                              TZAProgressPhase Phase,
                              bool& Cancel) { ZipArchiveFileProgress(FileName, Phase, Cancel); };
    e.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase Phase,
                                 bool& Cancel) { ZipArchiveOverallProgress(Progress, Phase, Cancel); };
    e.OnPassword = [this](TComponent*, const std::string& FileName, std::string& NewPassword, bool& Skip) {
        ZipArchivePassword(FileName, NewPassword, Skip);
    };
    e.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation, int, int,
                                    const std::string&,
                                    TZAAction& Action) { ZipArchiveProcessFileFailure(FileName, Action); };
}

TfrmTestArchive::~TfrmTestArchive() {
    CloseEngineQuietly(*FZipArchive);
}

std::string TfrmTestArchive::ItemLine(const std::string& Name, const char* Result) {
    // Padded by characters, so that the results line up for any name.
    // Names as stored: A.txt and a.txt are two files here.
    QString name = PathToQt(Name);
    const qsizetype length = name.toUcs4().size();
    if (length < ItemNameWidth) {
        name += QString(ItemNameWidth - length, QLatin1Char(' '));
    }
    std::string line(STestItem);
    line += FromQt(name);
    line += Result;
    return line;
}

std::string TfrmTestArchive::StatusLine(std::int64_t Errors, bool Cancelled) {
    if (Cancelled) {
        return std::string(SActStatusCancelled);
    }
    if (Errors == 0) {
        return std::string(SActStatusNoErrors);
    }
    std::string line(SActStatusPrefix);
    line += std::to_string(Errors);
    line += Errors == 1 ? SActStatusOneError : SActStatusErrors;
    return line;
}

void TfrmTestArchive::AddLine(const std::string& Line) {
    Memo->appendPlainText(ToQt(Line));
}

void TfrmTestArchive::Finished() {
    ProgressBar->setVisible(false);
    btnClipboardCopy->setEnabled(true);
    btnOK->setEnabled(true);
}

void TfrmTestArchive::TestArchive(const std::string& Path) {
    Passed = false;
    ErrorCount = 0;
    CancelFlag = false;
    Skipped = false;
    Password.clear();
    State = 0;
    setWindowTitle(windowTitle() + QStringLiteral(": ") + PathToQt(ExtractFileName(Path)));
    Memo->clear();
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    std::string header(STestingHeader);
    header += PathToShown(Path);
    header += "\r\n";
    header += STestDate;
    header += FromQt(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     locale.toString(now.time(), QLocale::LongFormat));
    AddLine(header);
    AddLine("");
    ProgressBar->setVisible(true);
    TZipArchiverVesk& e = *FZipArchive;
    try {
        e.Options().SetRecurse(true);
        e.SetFileName(Path);
        e.OpenArchiveWithMode(fmActionReadDenyWrite);
        e.TestItems("*.*", AllEntriesAttr, "");
    } catch (...) {
        CloseEngineQuietly(e);
        Finished();
        throw;
    }
    AddLine("");
    AddLine(StatusLine(ErrorCount, CancelFlag));
    // An entry whose password was not given was not checked: the archive did not pass.
    Passed = ErrorCount == 0 && !CancelFlag && !e.Cancelled() && e.SkippedItems().empty();
    e.CloseArchive();
    e.SetPassword("");
    Password.clear();
    Finished();
}

void TfrmTestArchive::ZipArchiveFileProgress(const std::string& FileName, TZAProgressPhase Phase,
                                             bool& Cancel) {
    if (Phase == ppEnd) {
        // Skipped belongs to the one entry whose prompt was left: the entries after it
        // are checked (or asked for) on their own.
        const bool skipped = Skipped || FZipArchive->ItemOutcome() == ioPasswordSkipped;
        // Only an entry read to its end and found whole is OK; one the cancel cut short
        // was not checked.
        const char* result = STestOk.data();
        if (skipped) {
            result = STestSkipped.data();
        } else if (FZipArchive->ItemOutcome() == ioCancelled) {
            result = STestCancelled.data();
        }
        AddLine(ItemLine(FileName, result));
        Skipped = false;
    }
    QCoreApplication::processEvents();
    if (CancelFlag) {
        Cancel = true;
    }
}

void TfrmTestArchive::ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ProgressBar->setValue(static_cast<int>(std::lround(Progress)));
    // OK waits for the status line: the window's end comes with the test's own.
    if (Phase == ppEnd) {
        State = 2;
    }
    QCoreApplication::processEvents();
    if (CancelFlag) {
        Cancel = true;
    }
}

void TfrmTestArchive::ZipArchivePassword(const std::string& FileName, std::string& NewPassword,
                                         bool& SkipFile) {
    // The views' prompt, which says the password was wrong only when asked again for
    // the entry it was given for; Cancel there ends the run.
    FZipArchive->CancelOnSkip = false;
    AskZipPassword(this, *FZipArchive, FileName, NewPassword, SkipFile);
    Skipped = SkipFile;
    if (SkipFile) {
        CancelFlag = FZipArchive->CancelOnSkip;
    }
    Password = NewPassword;
}

void TfrmTestArchive::ZipArchiveProcessFileFailure(const std::string& FileName, TZAAction& Action) {
    ++ErrorCount;
    AddLine(ItemLine(FileName, STestFail.data()));
    Skipped = false;
    Action = fxaIgnore;
}

void TfrmTestArchive::btnClipboardCopyClick() {
    Memo->selectAll();
    Memo->copy();
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SActCopied);
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

void TfrmTestArchive::closeEvent(QCloseEvent* Event) {
    if (State == 2 || btnOK->isEnabled()) {
        TMyCustomForm::closeEvent(Event);
        return;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SCancelTestQuestion);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        CancelFlag = true;
        TMyCustomForm::closeEvent(Event);
    } else {
        CancelFlag = false;
        Event->ignore();
    }
}

// Esc asks as the close box does.
void TfrmTestArchive::reject() {
    if (State == 2 || btnOK->isEnabled()) {
        TMyCustomForm::reject();
    } else {
        close();
    }
}

bool RunTestArchive(const std::string& Path) {
    TfrmTestArchive form;
    // Modal from its first showing and shown once: a window hidden and shown again in
    // quick succession can be left unmapped by the window manager, with the program
    // waiting on a window nobody sees.
    form.setWindowModality(Qt::ApplicationModal);
    form.show();
    form.repaint();
    struct TFree {
        TfrmTestArchive& Form;
        ~TFree() { Form.hide(); }
    } hide{form};
    form.TestArchive(Path);
    // Still shown, the results wait for OK; closed while the test ran (cancelled),
    // the window comes back with them.
    form.exec();
    return form.Passed;
}

void TestArchiveFromList(const std::string& ListFile) {
    const std::vector<std::string> paths = ReadActionList(ListFile);
    // Every archive chosen, one after another, each in a results window of its own; a
    // path that is none is named with the reason. An archive an interrupted update left
    // cut is put back first, or named with the recovery file that holds its data; the
    // volumes or pieces of one set chosen together are one archive, tested (or refused)
    // once.
    for (const TListedArchive& item : FindListedArchives(paths)) {
        const std::string& path = item.Listed;
        const TActionArchive& archive = item.Archive;
        if (!item.PutBack) {
            ActionFailed = true;
            continue;
        }
        if (archive.Kind == akZip) {
            // An archive that cannot be opened is told, and the next one tested.
            try {
                if (!RunTestArchive(archive.Path)) {
                    ActionFailed = true;
                }
            } catch (const std::exception& e) {
                ShowMessageBox(std::string(e.what()) + "\r\n" + path, true);
                ActionFailed = true;
            }
        } else {
            // Not tested: a failure of the run, said as one.
            ShowMessageBox(NotZipText(archive, path) + "\r\n" + path, true);
            ActionFailed = true;
        }
    }
}

} // namespace vesk
