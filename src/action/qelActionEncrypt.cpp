#include "qelActionEncrypt.h"

#include "ZAMessages.h"
#include "qelActionExtract.h"
#include "qelActionStrings.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"
#include "rtl/SecureString.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <set>

namespace vesk {

using namespace action;

TfrmEncryptArchive::TfrmEncryptArchive(QWidget* Owner)
    : TfrmActionProgress(Owner, "frmEncryptArchive", 484, 132,
                         {{"GroupBox1", "lblFileName", "TotProgressBar"}}) {
    GroupBox1 = Group(0).Box;
    lblFileName = Group(0).Label;
    TotProgressBar = Group(0).Bar;
}

void TfrmEncryptArchive::WorkOn(TZipArchiverVesk& Engine) {
    FEngine = &Engine;
    Engine.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation,
                                      TZAProgressPhase Phase,
                                      bool& Cancel) { OverallProgress(Progress, Phase, Cancel); };
    Engine.OnFileProgress = [this](TComponent*, const std::string& FileName, double, TZAProcessOperation,
                                   TZAProgressPhase, bool&) { FileProgress(FileName); };
    Engine.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation, int,
                                         int, const std::string& ErrorMessage, TZAAction& Action) {
        ProcessFileFailure(FileName, ErrorMessage, Action);
    };
}

void TfrmEncryptArchive::FormShow() {
    TfrmActionProgress::FormShow();
    lblFileName->clear();
    const std::string name = FEngine != nullptr ? ExtractFileName(FEngine->FileName()) : std::string();
    setWindowTitle(ToQt(std::string(SEncryptingCaption) + PathToShown(name)));
}

void TfrmEncryptArchive::OverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ShowOverallProgress(Progress, Phase, Cancel, SActCancelEncryptQuestion, TotProgressBar);
}

void TfrmEncryptArchive::FileProgress(const std::string& FileName) {
    if (!EventsDue()) {
        return;
    }
    lblFileName->setText(ToQt(std::string(SEncryptingFile) + PathToShown(FileName)));
    QCoreApplication::processEvents();
}

void TfrmEncryptArchive::ProcessFileFailure(const std::string& FileName, const std::string& ErrorMessage,
                                            TZAAction& Action) {
    DesktopServices().ErrorBeep();
    Action = AskFileFailure(this, FileName, FileFailureSuffix(poEncrypt), ErrorMessage);
    if (Action == fxaIgnore) {
        Damaged.push_back(FileName);
    } else if (Action == fxaAbort) {
        Aborted = true;
    }
}

namespace {

// What the encrypt dialog chose, asked once for every archive of the list.
struct TEncryptChoice {
    std::string Password;
    TEncryptionMethod Method = emPKTraditional;
    std::uint8_t Type = 0;
    bool EncryptNames = false;
    bool MasterKey = false;
    ~TEncryptChoice() { WipeString(Password); }
};

// Asks with the engine's archive open, so that certificates go to the engine; false
// when the user chose nothing.
bool AskEncryptChoice(TZipArchiverVesk& Engine, TEncryptChoice& Choice) {
    TfrmEncrypt dialog;
    dialog.Archiver = &Engine;
    dialog.btnHelp->setEnabled(false);
    if (dialog.exec() == QDialog::Accepted) {
        Choice.Password = dialog.Password();
        Choice.Method = dialog.EncryptionMethod();
        Choice.Type = dialog.EncryptionType();
        Choice.EncryptNames = dialog.EncryptFilenames();
        Choice.MasterKey = dialog.MasterKeyEnabled();
    }
    return Choice.Type != 0;
}

// Encrypts the open archive of Engine with Choice; false when the user stopped it.
// Damaged receives the entries that were passed over, left as they were.
bool EncryptOpenArchive(TZipArchiverVesk& Engine, const TEncryptChoice& Choice,
                        std::vector<std::string>& Damaged) {
    Engine.SetPassword(Choice.Password);
    Engine.SetEncryptionMethod(Choice.Method);
    Engine.EncryptMode() = Choice.Type;
    Engine.UseMasterKey = Choice.MasterKey;
    Engine.MasterKeyCert = MasterKeyCert.Context;
    // Names already encrypted stay so with the key they have, unless the user asked for
    // them to take this password.
    if (Choice.EncryptNames) {
        Engine.SetEncryptCentralDirectory(true);
    }
    struct TForget {
        TZipArchiverVesk& E;
        ~TForget() { E.SetPassword(""); }
    } forget{Engine};
    TfrmEncryptArchive form;
    form.WorkOn(Engine);
    struct TFinish {
        TfrmEncryptArchive& Form;
        ~TFinish() { Form.Finish(); }
    } finish{form};
    form.ShowProgress();
    Engine.EncryptItems();
    // An Abort on a failure took back the whole run: nothing was encrypted.
    const bool stopped = Engine.Cancelled() || form.Aborted;
    if (Choice.EncryptNames && !stopped) {
        // The encryption is committed: a Cancel now could only leave the names in the
        // local headers.
        form.CommitDone();
        Engine.RewriteLocalHeaders("*.*");
    }
    Damaged = form.Damaged;
    return !stopped;
}

std::string Lines(const std::vector<std::string>& Items) {
    std::string lines;
    for (const std::string& item : Items) {
        if (!lines.empty()) {
            lines += "\r\n";
        }
        lines += item;
    }
    return lines;
}

// Why the archive open in Engine may not be changed now: another program changed,
// replaced or removed it since it was opened (while a dialog was open, say); empty when
// it is as it was read. Said before anything else, as nothing is done to it.
std::string ChangedSinceOpened(const TZipArchiverVesk& Engine) {
    using TOnDisk = TZipArchiverVesk::TArchiveOnDisk;
    switch (Engine.ArchiveOnDisk()) {
    case TOnDisk::ChangedInPlace:
    case TOnDisk::Replaced:
        return Format(ZAArchiveChangedSinceRead, {Engine.FileName()}) + ".";
    case TOnDisk::Gone:
        return Format(SArchiveGoneSinceOpened, {Engine.FileName()});
    default:
        return std::string();
    }
}

bool IsSelfExtractor(const std::string& Path) {
    return ToQt(ExtractFileExt(Path)).toLower() == QStringLiteral(".exe");
}

} // namespace

void RunEncryptArchives(const std::vector<std::string>& Paths) {
    TZipArchiverVesk engine;
    engine.SetZip64Mode(zmAuto);
    engine.SetTempDir(ProgramOptions.TempDir);
    struct TClose {
        TZipArchiverVesk& E;
        ~TClose() {
            CloseEngineQuietly(E);
            E.ClearRecipients();
        }
    } close{engine};
    // An archive an interrupted update left cut is put back first, or named with the
    // recovery file that holds its data and left as it is; the volumes or pieces of one
    // set chosen together are one archive.
    const std::vector<TListedArchive> chosen = FindListedArchives(Paths);
    // With one archive its messages say all; with several each message names its
    // archive, and a summary at the end says what became of every one.
    const bool several = chosen.size() > 1;
    const auto named = [several](std::string_view Text, const std::string& Path) {
        std::string text(Text);
        if (several) {
            text += "\r\n";
            text += Path;
        }
        return text;
    };
    TEncryptChoice choice;
    bool asked = false;
    bool stopped = false;
    std::vector<std::string> outcome;
    // Whether every archive was encrypted whole with the chosen password: one that was
    // not, for whatever reason, fails the run.
    bool allDone = true;
    for (const TListedArchive& item : chosen) {
        const std::string& listed = item.Listed;
        const std::string name = ExtractFileName(listed);
        if (stopped) {
            outcome.push_back(Format(SEncryptNotReached, {name}));
            allDone = false;
            continue;
        }
        if (!item.PutBack) {
            outcome.push_back(Format(SEncryptNotDone, {name, item.NotPutBack}));
            allDone = false;
            continue;
        }
        const TActionArchive& archive = item.Archive;
        if (archive.Kind != akZip) {
            // Not encrypted: a failure of the run, said as one.
            const std::string why = NotZipText(archive, listed);
            ShowErrorMessage(named(why, listed), true);
            outcome.push_back(Format(SEncryptNotDone, {name, why}));
            allDone = false;
            continue;
        }
        // A volume of a split set stands for the set, which its last volume opens.
        const std::string& path = archive.Path;
        if (archive.InVolumes) {
            // No set of several volumes is changed: said before any question is asked.
            const std::string why = Format(ZAMultiVolumeUnchanged, {path});
            ShowErrorMessage(named(why, path), true);
            outcome.push_back(Format(SEncryptNotDone, {name, why}));
            allDone = false;
            continue;
        }
        if (IsSelfExtractor(path)) {
            ShowErrorMessage(named(SCannotEncryptSfx, path), true);
            outcome.push_back(Format(SEncryptNotDone, {name, std::string(SCannotEncryptSfx)}));
            allDone = false;
            continue;
        }
        try {
            engine.SetFileName(path);
            engine.OpenArchive();
            if (!asked) {
                if (!AskEncryptChoice(engine, choice)) {
                    ActionFailed = true;
                    return; // nothing chosen: nothing encrypted, nothing to report
                }
                asked = true;
            }
            if (const std::string why = ChangedSinceOpened(engine); !why.empty()) {
                engine.CloseArchive();
                ShowErrorMessage(named(why, path), true);
                outcome.push_back(Format(SEncryptNotDone, {name, why}));
                allDone = false;
                continue;
            }
            if (!engine.HasUnencryptedItems()) {
                engine.CloseArchive();
                ShowErrorMessage(named(SAllEncrypted, path), true);
                outcome.push_back(Format(SEncryptNothingLeft, {name}));
                allDone = false;
                continue;
            }
            std::vector<std::string> damaged;
            const bool done = EncryptOpenArchive(engine, choice, damaged);
            engine.CloseArchive();
            // Encrypted: a stop signal from now on stops nothing, unless it stops the
            // encryption of a later archive.
            ActionChangeMade = ActionChangeMade || done;
            if (done && !damaged.empty()) {
                ShowMessageBox(named(Format(SEncryptDamagedLeft, {name, Lines(damaged)}), path),
                               TMsgIcon::Warning);
                outcome.push_back(Format(SEncryptDoneExceptDamaged, {name, Lines(damaged)}));
                allDone = false;
            } else if (done) {
                outcome.push_back(Format(SEncryptDone, {name}));
            } else {
                stopped = true;
                // Stopped by a signal: the run ends by it, whatever came before.
                ActionChangeMade = ActionChangeMade && StopSignalReceived() == 0;
                outcome.push_back(Format(SEncryptNotDone, {name, std::string(SEncryptStopped)}));
                allDone = false;
            }
        } catch (const std::exception& e) {
            CloseEngineQuietly(engine);
            if (!several) {
                throw; // the program tells it, as for any driver
            }
            ShowErrorMessage(std::string(e.what()) + "\r\n" + path, true);
            outcome.push_back(Format(SEncryptNotDone, {name, std::string(SEncryptFailedReason)}));
            allDone = false;
        }
    }
    if (!allDone) {
        ActionFailed = true;
    }
    if (several && asked) {
        TMessageRequest r;
        r.Text = Format(SEncryptSummary, {Lines(outcome)});
        r.Caption = std::string(SEncryptSummaryCaption);
        r.Icon = TMsgIcon::Information;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
    }
}

void RunEncryptArchive(const std::string& Path) {
    RunEncryptArchives({Path});
}

void EncryptArchiveFromList(const std::string& ListFile) {
    const std::vector<std::string> paths = ReadActionList(ListFile);
    if (!paths.empty()) {
        RunEncryptArchives(paths);
    }
}

} // namespace vesk
