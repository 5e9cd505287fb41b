// The context menu's roads that write an archive whose names are encrypted: add to an
// existing archive (with and without encryption of the new files, and freshen) and
// Encrypt of the entries left plain. Each asks for the names' password as it opens the
// archive and writes the names encrypted again with it: Info-ZIP sees no name, the
// file's bytes hold none, and the layout reader of tests/scripts lists them with it.
#include "ActionTestSupport.h"
#include "HiddenNamesSupport.h"
#include "ZAEvents.h"
#include "ZipArchiverVesk.h"
#include "qelEncrypt.h"
#include "qelEnginePrompter.h"
#include "rtl/Classes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* const ActionNamesPassword = "password1";

class HiddenNamesAction : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        // As veskaction does: the engine asks for a password in a window of its own.
        SetZAPrompter(std::make_shared<TQtEnginePrompter>());
        MakeTree(Work("src"), {{"secret-plan.txt", std::string(3000, 's')},
                               {"payroll.txt", std::string(2000, 'p')},
                               {"added-plain.txt", std::string(700, 'a')}});
        // payroll.txt in clear, secret-plan.txt with AES-256 and the names encrypted.
        Made = Work("made.zip");
        const auto r = RunTool({"zip", "-q", Made, "payroll.txt"}, Work("src"));
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        TZipArchiverVesk e;
        e.SetFileName(Made);
        e.OpenArchive();
        e.SetPassword(ActionNamesPassword);
        e.SetEncryptionMethod(emAES_256);
        e.EncryptionType = 2;
        e.SetEncryptCentralDirectory(true);
        e.SetBaseDir(Work("src"));
        e.AddFilesByMask(Work("src/secret-plan.txt"), AllEntriesAttr, "");
        e.RewriteLocalHeaders("*.*");
        e.SetPassword("");
        e.CloseArchive();
    }
    void TearDown() override {
        SetZAPrompter(nullptr);
        ActionTest::TearDown();
    }
    // The engine's password prompt, answered with the names' password.
    static void AnswerNamesPassword(TModalScript& Script) {
        Script.Then<QInputDialog>([](QInputDialog& d) {
            d.setTextValue(QString::fromLatin1(ActionNamesPassword));
            d.accept();
        });
    }
    // The Encrypt dialog, traditional encryption with another password.
    static void AnswerTraditional(TModalScript& Script) {
        Script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            d.cbMask->setChecked(false);
            d.cbMaskClick();
            d.cbEncryptionMethod->setCurrentIndex(0);
            d.cbEncryptionMethodChange();
            d.edPassword->setText(QStringLiteral("another-password"));
            d.btnOK->click();
        });
    }

    std::string Made;
};

TEST_F(HiddenNamesAction, EveryRoadKeepsTheNamesEncrypted) {
    struct TRoad {
        const char* Name;
        std::function<void(const std::string& Archive)> Run;
        std::vector<std::string> Listed;
    };
    const auto addExisting = [this](const std::string& Archive, bool Encrypt, std::uint8_t Action,
                                     const std::string& File) {
        ProgramOptions.UseEncryption = Encrypt;
        ProgramOptions.Action = Action;
        Desktop.Log->FileAnswers.push_back(Archive);
        TModalScript script;
        if (Encrypt) {
            AnswerTraditional(script);
        }
        AnswerNamesPassword(script);
        DispatchAction("-vksAddToExisting", MakeList({File}), "");
        EXPECT_TRUE(script.Done());
    };
    const std::vector<TRoad> roads = {
        {"add to existing",
         [&](const std::string& A) { addExisting(A, false, 0, Work("src/added-plain.txt")); },
         {"added-plain.txt 700", "secret-plan.txt 3000", "payroll.txt 2000"}},
        {"add to existing, the new file encrypted with another password",
         [&](const std::string& A) { addExisting(A, true, 0, Work("src/added-plain.txt")); },
         {"added-plain.txt 700", "secret-plan.txt 3000"}},
        {"add to existing, freshen",
         [&](const std::string& A) {
             WriteFileText(Work("fresh/payroll.txt"), std::string(1234, 'q'));
             std::filesystem::last_write_time(Work("fresh/payroll.txt"),
                                              std::filesystem::file_time_type::clock::now() +
                                                  std::chrono::hours(1));
             addExisting(A, false, 2, Work("fresh/payroll.txt"));
         },
         {"secret-plan.txt 3000", "payroll.txt 1234"}},
        {"encrypt",
         [&](const std::string& A) {
             TModalScript script;
             AnswerNamesPassword(script);
             AnswerTraditional(script);
             DispatchAction("-vksEncryptArchive", MakeList({A}), "");
             EXPECT_TRUE(script.Done());
         },
         {"secret-plan.txt 3000", "payroll.txt 2000"}},
    };
    std::filesystem::create_directories(Work("fresh"));
    std::vector<THiddenNamesRead> reads;
    int n = 0;
    for (const TRoad& road : roads) {
        SCOPED_TRACE(road.Name);
        const std::string archive = Work("road" + std::to_string(++n) + ".zip");
        std::filesystem::copy_file(Made, archive);
        road.Run(archive);
        EXPECT_EQ(Messages(), std::vector<std::string>{});
        Desktop.Log->Messages.clear();
        ExpectNoNameInTheClear(archive, {"secret-plan", "payroll", "added-plain"});
        reads.push_back({road.Name, archive, road.Listed});
    }
    ExpectHiddenNamesRead(reads, ActionNamesPassword);
}

// Add to a new archive (the context menu's road too), split into volumes, with its names
// encrypted: the set is written whole in one update, its local headers masked as they
// are written, and kept without a message; the layout reader finds every volume's headers
// masked and every entry strongly encrypted. With the size left to the disk the set has
// one volume.
TEST_F(HiddenNamesAction, ANewSplitSetWithEncryptedNamesIsMadeInOneUpdate) {
    std::mt19937 random(9);
    std::string noise(900'000, '\0');
    for (char& ch : noise) {
        ch = static_cast<char>(random());
    }
    std::filesystem::create_directories(Work("big"));
    WriteFileText(Work("big/noise-of-the-plan.bin"), noise);
    WriteFileText(Work("big/secret-plan.txt"), std::string(3000, 's'));
    struct TSplit {
        const char* Name;
        std::uint8_t Spanning; // the options' split size
        std::vector<std::string> Volumes;
    };
    const TSplit splits[] = {
        {"360 KB", 2, {"split360.z01", "split360.z02", "split360.zip"}},
        {"as the disk allows", 1, {"splitauto.zip"}},
    };
    std::vector<THiddenNamesRead> reads;
    for (const TSplit& split : splits) {
        SCOPED_TRACE(split.Name);
        const std::string archive = Work(split.Volumes.back());
        ProgramOptions.UseEncryption = true;
        ProgramOptions.Spanning = split.Spanning;
        Desktop.Log->FileAnswers.push_back(archive);
        ActionChangeMade = false;
        {
            TModalScript script;
            script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
                d.cbMask->setChecked(false);
                d.cbMaskClick();
                d.cbEncryptionMethod->setCurrentIndex(1);
                d.cbEncryptionMethodChange();
                d.edPassword->setText(QString::fromLatin1(ActionNamesPassword));
                d.cbEncryptFilenames->setChecked(true);
                d.btnOK->click();
            });
            DispatchAction("-vksAddToNew",
                           MakeList({Work("big/noise-of-the-plan.bin"), Work("big/secret-plan.txt")}), "");
            EXPECT_TRUE(script.Done());
        }
        EXPECT_EQ(Messages(), std::vector<std::string>{});
        Desktop.Log->Messages.clear();
        EXPECT_TRUE(ActionChangeMade) << "the add is done";
        for (const std::string& volume : split.Volumes) {
            ASSERT_TRUE(std::filesystem::exists(Work(volume))) << volume;
            ExpectNoNameInTheClear(Work(volume), {"secret-plan", "noise-of-the-plan"});
        }
        std::size_t files = 0;
        const std::string stem = split.Volumes.back().substr(0, split.Volumes.back().size() - 3);
        for (const auto& f : std::filesystem::directory_iterator(Work(""))) {
            files += f.path().filename().string().rfind(stem, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(files, split.Volumes.size()) << "no other volume";
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", archive, "--password",
                                ActionNamesPassword, "--masked", "--require-encrypted"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        reads.push_back({split.Name, archive, {"secret-plan.txt 3000", "noise-of-the-plan.bin 900000"}});
    }
    ExpectHiddenNamesRead(reads, ActionNamesPassword);
}

// Opening the archive asked for the names' password, which the engine then holds: the
// file added takes the password chosen in the Encrypt dialog all the same, and the
// names' password does not open it.
TEST_F(HiddenNamesAction, AnAddedFileTakesThePasswordChosenForItNotTheNames) {
    const std::string archive = Work("chosen.zip");
    std::filesystem::copy_file(Made, archive);
    ProgramOptions.UseEncryption = true;
    ProgramOptions.Action = 0;
    Desktop.Log->FileAnswers.push_back(archive);
    {
        TModalScript script;
        AnswerTraditional(script);
        AnswerNamesPassword(script);
        DispatchAction("-vksAddToExisting", MakeList({Work("src/added-plain.txt")}), "");
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // The entry's bytes as the engine extracts them with Password, the names opened with
    // theirs; a password that does not fit is not asked again.
    const auto added = [&](const std::string& Password) {
        TZipArchiverVesk e;
        e.OnPassword = [](TComponent*, const std::string&, std::string&, bool& Skip) { Skip = true; };
        e.SetFileName(archive);
        e.SetPassword(ActionNamesPassword);
        e.OpenArchive();
        e.SetPassword(Password);
        TMemoryStream m;
        try {
            e.ExtractToStream("added-plain.txt", m);
        } catch (const std::exception&) {
            m.Clear();
        }
        e.CloseArchive();
        return std::string(m.Bytes().begin(), m.Bytes().end());
    };
    EXPECT_EQ(added("another-password"), std::string(700, 'a'));
    EXPECT_NE(added(ActionNamesPassword), std::string(700, 'a'));
}

} // namespace
