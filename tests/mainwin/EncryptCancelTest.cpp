// Cancel pressed during Actions > Encrypt: the question names the encryption, Yes leaves
// the archive byte for byte as it was, and the next Encrypt of the same open archive
// encrypts every entry, as Info-ZIP and 7z read the flags back.
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qelEncrypt.h"
#include "qelZipForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// Where Cancel is pressed: in the pass that reads every entry through or in the commit
// that writes them, inside the first entry or as the second starts; or as the reading
// ends, before the commit starts.
enum class TEncCxWhen { ReadFirst, ReadSecondStarts, ReadEnds, WriteFirst, WriteSecondStarts };

struct TEncCxCase {
    const char* Label;
    int Method; // the dialog's method row: 0 traditional, 1 strong
    bool Names;
    TEncCxWhen When;
};

class EncryptCancel : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        RunTool({"mkdir", "-p", Dir / "big"});
        // Large enough that each entry reports progress inside it.
        std::string text;
        for (int i = 0; text.size() < (3u << 20); ++i) {
            text += "line " + std::to_string(i * 7919 % 100003) + " of the first file\n";
        }
        WriteFileText(Dir / "big/first.txt", text);
        Bytes noise(2 << 20);
        std::uint32_t x = 99;
        for (auto& b : noise) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 16);
        }
        WriteFileBytes(Dir / "big/second.bin", noise);
        Big = Dir / "big.zip";
        const auto r = RunTool({"zip", "-q", Big, "first.txt", "second.bin"}, Dir / "big");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    void Encrypt(const TEncCxCase& C) {
        TModalScript script;
        script.Then<TfrmEncrypt>([&C](TfrmEncrypt& d) {
            d.cbEncryptionMethod->setCurrentIndex(C.Method);
            d.cbEncryptionMethodChange();
            if (C.Method == 1) {
                d.cbStrongEncryptionOption->setCurrentIndex(0);
                d.cbStrongEncryptionOptionChange();
            }
            d.edPassword->setText(QStringLiteral("password1"));
            d.edConfirmPassword->setText(QStringLiteral("password1"));
            d.cbEncryptFilenames->setChecked(C.Names);
            d.btnOK->click();
        });
        Find("mnuActionsEncrypt")->trigger();
        EXPECT_TRUE(script.Done());
    }
    std::string Big;
};

TEST_F(EncryptCancel, CancelAsksAboutEncryptingAndTheNextEncryptEncryptsEveryEntry) {
    const TEncCxCase cases[] = {
        {"traditional, inside the first entry read", 0, false, TEncCxWhen::ReadFirst},
        {"traditional, as the second entry is read", 0, false, TEncCxWhen::ReadSecondStarts},
        {"traditional, as the reading ends", 0, false, TEncCxWhen::ReadEnds},
        {"traditional, inside the first entry written", 0, false, TEncCxWhen::WriteFirst},
        {"traditional, as the second entry is written", 0, false, TEncCxWhen::WriteSecondStarts},
        {"strong, inside the first entry read", 1, false, TEncCxWhen::ReadFirst},
        {"strong, as the second entry is written", 1, false, TEncCxWhen::WriteSecondStarts},
        {"strong with names, inside the first entry read", 1, true, TEncCxWhen::ReadFirst},
        {"strong with names, as the second entry is read", 1, true, TEncCxWhen::ReadSecondStarts},
        {"strong with names, as the reading ends", 1, true, TEncCxWhen::ReadEnds},
        {"strong with names, inside the first entry written", 1, true, TEncCxWhen::WriteFirst},
    };
    for (const TEncCxCase& c : cases) {
        SCOPED_TRACE(c.Label);
        RunTool({"cp", Big, Dir / "two.zip"});
        const std::string zip = Dir / "two.zip";
        const Bytes before = ReadFileBytes(zip);
        Main->OpenArchiveFile(zip);
        auto* view = dynamic_cast<TfrmZip*>(Main->CurrentView);
        ASSERT_NE(view, nullptr);
        TZipArchiverVesk& e = view->ZipArchive();
        const auto viewOverall = e.OnOverallProgress;
        const auto viewFile = e.OnFileProgress;
        int run = 0;
        int entry = 0;
        bool pressed = false;
        const auto press = [&] {
            pressed = true;
            Find("sbCancel")->trigger();
        };
        e.OnOverallProgress = [&](TComponent* Sender, double Progress, TZAProcessOperation Operation,
                                  TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppStart) {
                ++run;
                entry = 0;
            } else if (Phase == ppEnd && !pressed && run == 1 && c.When == TEncCxWhen::ReadEnds) {
                press();
            } else if (Phase == ppProcess && !pressed && entry == 1 &&
                       ((c.When == TEncCxWhen::ReadFirst && run == 1) ||
                        (c.When == TEncCxWhen::WriteFirst && run == 2))) {
                press();
            }
            viewOverall(Sender, Progress, Operation, Phase, Cancel);
        };
        e.OnFileProgress = [&](TComponent* Sender, const std::string& Name, double Progress,
                               TZAProcessOperation Operation, TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppStart && ++entry == 2 && !pressed &&
                ((c.When == TEncCxWhen::ReadSecondStarts && run == 1) ||
                 (c.When == TEncCxWhen::WriteSecondStarts && run == 2))) {
                press();
            }
            viewFile(Sender, Name, Progress, Operation, Phase, Cancel);
        };
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        Encrypt(c);
        e.OnOverallProgress = viewOverall;
        e.OnFileProgress = viewFile;
        EXPECT_TRUE(pressed);
        EXPECT_EQ(Texts(), std::vector<std::string>{"Do you want to cancel encrypting files in the archive?"});
        EXPECT_TRUE(ReadFileBytes(zip) == before) << "a cancelled encryption changes nothing";
        EXPECT_EQ(BusyFlag, 0);

        Desktop.Log->Messages.clear();
        // The same open archive, encrypted again with names left plain and no cancel.
        Encrypt({"", c.Method, false, c.When});
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        Main->mnuFileCloseClick();
        const auto zi = RunTool({"unzip", "-Z", "-v", zip});
        ASSERT_EQ(zi.ExitCode, 0) << zi.Output;
        std::istringstream lines(zi.Output);
        std::string line;
        int encrypted = 0;
        while (std::getline(lines, line)) {
            if (line.find("file security status:") != std::string::npos) {
                EXPECT_EQ(line.find("not encrypted"), std::string::npos) << zi.Output;
                encrypted += line.find(" encrypted") != std::string::npos ? 1 : 0;
            }
        }
        EXPECT_EQ(encrypted, 2) << zi.Output;
        const auto sz = RunTool({"7z", "l", "-slt", "-ppassword1", zip});
        ASSERT_EQ(sz.ExitCode, 0) << sz.Output;
        int plusses = 0;
        for (auto at = sz.Output.find("\nEncrypted = +"); at != std::string::npos;
             at = sz.Output.find("\nEncrypted = +", at + 1)) {
            ++plusses;
        }
        EXPECT_EQ(plusses, 2) << sz.Output;
        if (c.Method == 0) {
            const auto t = RunTool({"unzip", "-tq", "-P", "password1", zip});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
        }
    }
}

} // namespace
