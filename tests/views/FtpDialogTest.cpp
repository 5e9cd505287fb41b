// The FTP Archive dialog against an FTP server (pyftpdlib) on the loopback address,
// directly and through emulated proxies: where the file lands, that it lands byte for
// byte, the folders made on the way, and what the user sees on success, failure and
// abort; the password never shows.
#include "DialogTestSupport.h"
#include "FtpTestServer.h"
#include "net/FtpClient.h"
#include "qelFTPFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

// Produces Size reproducible pseudo-random bytes from an mt19937 seeded with Seed, keeping the low
// 8 bits of each draw, so any corrupted byte after upload would fail the comparison.
Bytes Random(std::size_t Size, unsigned Seed) {
    std::mt19937 g(Seed);
    Bytes b(Size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(g());
    }
    return b;
}

class FtpDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // 200 KiB plus 3 bytes (204803), seed 11; the blank in the file name also shows up in the
        // default destination "/my archive.zip".
        Data = Random(200 * 1024 + 3, 11);
        Archive = Dir / "my archive.zip";
        WriteFileBytes(Archive, Data);
    }
    // Fills the host and logon groups for Server.
    static void Fill(TfrmFTPFile& D, const TFtpTestServer& Server,
                     const char* Password = TFtpTestServer::Password) {
        // Loopback host, the test server's port and its fixed user; Password can be overridden to
        // test a refused logon.
        D.edHostName->setText(QStringLiteral("127.0.0.1"));
        D.edPort->setValue(Server.Port);
        D.edFtpUserName->setText(QString::fromLatin1(TFtpTestServer::User));
        D.edFtpPassword->setText(QString::fromLatin1(Password));
    }
    // Type is the proxy combo index; the send cases pair 0 to 5 with account, usersite, site,
    // open, userpass and transparent.
    static void FillProxy(TfrmFTPFile& D, const TFtpTestServer& Server, int Type) {
        D.cbProxy->setChecked(true);
        D.edProxyServer->setText(QStringLiteral("127.0.0.1"));
        D.edProxyPort->setValue(Server.ProxyPort);
        D.cbProxyType->setCurrentIndex(Type);
        D.edProxyUserName->setText(QString::fromLatin1(TFtpTestServer::ProxyUser));
        D.edProxyPassword->setText(QString::fromLatin1(TFtpTestServer::ProxyPassword));
    }
    // Runs the dialog with Script and closes it afterwards.
    void Run(TfrmFTPFile& D, const std::function<void()>& Script) {
        // SourcePath is set before the dialog runs, since the source and default destination boxes
        // are filled from it; Cancel after the script makes RunModal return.
        D.SourcePath = Archive;
        RunModal(
            D,
            [&] {
                Script();
                D.btnCancel->click();
            },
            20000);
    }
    static std::string Status(const TfrmFTPFile& D) { return D.StatusPanel->text().toStdString(); }
    // The state the dialog must return to after any send, whether it succeeds, fails or is
    // aborted.
    static void ExpectIdle(const TfrmFTPFile& D) {
        EXPECT_TRUE(D.btnSend->isEnabled());
        EXPECT_TRUE(D.btnCancel->isEnabled());
        EXPECT_FALSE(D.btnAbort->isEnabled());
        EXPECT_TRUE(D.ProgressBar->isHidden());
    }

    Bytes Data;
    std::string Archive;
};

TEST_F(FtpDialog, EveryShowingStartsFromTheBuiltInValues) {
    // Two fresh dialogs in turn: each must start with the same built-in values, even after the
    // first one had other values typed into it.
    for (int round = 0; round < 2; ++round) {
        TfrmFTPFile dialog;
        Run(dialog, [&] {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "FTP Archive To Server");
            EXPECT_TRUE(dialog.edHostName->text().isEmpty());
            EXPECT_EQ(dialog.edPort->value(), 21);
            EXPECT_TRUE(dialog.cbPassiveMode->isChecked());
            EXPECT_FALSE(dialog.cbProxy->isChecked());
            EXPECT_FALSE(dialog.grpProxy->isEnabled());
            EXPECT_EQ(dialog.edProxyPort->value(), 21);
            EXPECT_EQ(dialog.cbProxyType->currentText().toStdString(), "Account");
            EXPECT_TRUE(dialog.edFtpUserName->text().isEmpty());
            EXPECT_TRUE(dialog.edFtpPassword->text().isEmpty());
            EXPECT_EQ(dialog.edFtpPassword->echoMode(), QLineEdit::Password);
            EXPECT_EQ(dialog.edProxyPassword->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(dialog.edSrcFilename->isReadOnly());
            EXPECT_EQ(dialog.edSrcFilename->text().toStdString(), Archive);
            EXPECT_EQ(dialog.edDestFilename->text().toStdString(), "/my archive.zip");
            EXPECT_FALSE(dialog.btnAbort->isEnabled());
            dialog.cbProxy->setChecked(true);
            EXPECT_TRUE(dialog.grpProxy->isEnabled());
            // What is typed now must not come back in the next round.
            dialog.edHostName->setText(QStringLiteral("typed.example"));
            dialog.edFtpPassword->setText(QStringLiteral("typed"));
            dialog.edPort->setValue(2121);
        });
    }
    // Nothing typed reached the settings file.
    EXPECT_FALSE(std::filesystem::exists(IniPath()) &&
                 ReadFileText(IniPath()).find("typed") != std::string::npos);
}

TEST_F(FtpDialog, PortsShowTheirDigitsWithoutSeparators) {
    // A locale that groups thousands would show 2121 as "2,121".
    const QLocale saved;
    // A US English locale groups thousands, so the spin boxes must turn grouping off themselves;
    // the previous default is restored afterwards.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        TfrmFTPFile d;
        d.edPort->setValue(2121);
        d.edProxyPort->setValue(65535);
        EXPECT_EQ(d.edPort->text(), QStringLiteral("2121"));
        EXPECT_EQ(d.edProxyPort->text(), QStringLiteral("65535"));
        // Typed the same way, the number is taken whole.
        d.edPort->clear();
        TypeText(d.edPort, QStringLiteral("8021"));
        EXPECT_EQ(d.edPort->value(), 8021);
    }
    QLocale::setDefault(saved);
}

TEST_F(FtpDialog, SplitRemotePathGivesFolderAndName) {
    struct TCase {
        const char* Destination;
        const char* Folder;
        const char* Name;
    };
    const TCase cases[] = {
        {"/a.zip", "/", "a.zip"},
        {"a.zip", "/", "a.zip"},
        {"one/two/a.zip", "/one/two/", "a.zip"},
        {"/one/two/a.zip", "/one/two/", "a.zip"},
        {"\\one\\two\\a.zip", "/one/two/", "a.zip"},
        {"one\\two/a.zip", "/one/two/", "a.zip"},
        {"/one/", "/one/", ""},
    };
    // Backslashes count as separators, a leading slash is added, the folder always ends in a slash
    // and a trailing slash leaves the name empty: "one\\two/a.zip" gives "/one/two/" and "a.zip".
    for (const TCase& c : cases) {
        std::string folder;
        std::string name;
        TfrmFTPFile::SplitRemotePath(c.Destination, folder, name);
        EXPECT_EQ(folder, c.Folder) << c.Destination;
        EXPECT_EQ(name, c.Name) << c.Destination;
    }
}

TEST_F(FtpDialog, SendsTheArchiveByteForByteWhereverTheDestinationSays) {
    struct TCase {
        const char* Destination;
        const char* ServerPath;
        bool Passive;
        const char* Proxy; // script's proxy kind, "" for none
        int ProxyIndex;
    };
    const TCase cases[] = {
        {"/my archive.zip", "/my archive.zip", true, "", 0},
        {"one/two/a.zip", "/one/two/a.zip", true, "", 0},
        {"\\one\\two\\b.zip", "/one/two/b.zip", false, "", 0},
        // A name that is not UTF-8 is typed escaped, as in the other boxes of paths.
        {"/caf\\xE9/t\\xE9.zip", "/caf\xE9/t\xE9.zip", true, "", 0},
        {"/x/y.zip", "/x/y.zip", true, "account", 0},
        {"/x/y.zip", "/x/y.zip", false, "usersite", 1},
        {"/x/y.zip", "/x/y.zip", true, "site", 2},
        {"/x/y.zip", "/x/y.zip", false, "open", 3},
        {"/x/y.zip", "/x/y.zip", true, "userpass", 4},
        {"/x/y.zip", "/x/y.zip", true, "transparent", 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Destination) + " " + c.Proxy);
        // The server emulates the proxy kind named in Proxy, or none when it is empty.
        TFtpTestServer server(c.Proxy);
        TfrmFTPFile dialog;
        Run(dialog, [&] {
            Fill(dialog, server);
            if (*c.Proxy != '\0') {
                FillProxy(dialog, server, c.ProxyIndex);
            }
            dialog.cbPassiveMode->setChecked(c.Passive);
            // fromLatin1 passes the backslash escape through as typed text; the server must then
            // hold the file under the raw é bytes.
            dialog.edDestFilename->setText(QString::fromLatin1(c.Destination));
            dialog.btnSend->click();
            EXPECT_EQ(Status(dialog), "Success - File was uploaded to FTP Server");
            ExpectIdle(dialog);
            // The logon is kept after success until the next Send or until the dialog ends.
            EXPECT_TRUE(dialog.Client().Active()); // kept until the next Send or the end
        });
        EXPECT_EQ(ReadFileBytes(server.Local(c.ServerPath)), Data);
        EXPECT_EQ(dialog.RemotePath, c.ServerPath);
        EXPECT_TRUE(Messages().empty());
        if (*c.Proxy != '\0') {
            // The proxy log must show a USER command, so the logon really went through the proxy.
            EXPECT_NE(server.ProxyLogText().find("USER"), std::string::npos);
        }
    }
}

TEST_F(FtpDialog, ASecondSendLogsOnAgain) {
    TFtpTestServer server("site");
    TfrmFTPFile dialog;
    Run(dialog, [&] {
        Fill(dialog, server);
        FillProxy(dialog, server, 2);
        dialog.btnSend->click();
        // The archive is rewritten between the two sends, so the server file must hold the second
        // contents.
        WriteFileText(Archive, "second");
        dialog.btnSend->click();
        EXPECT_EQ(Status(dialog), "Success - File was uploaded to FTP Server");
    });
    EXPECT_EQ(ReadFileText(server.Local("/my archive.zip")), "second");
    const std::string log = server.ProxyLogText();
    std::size_t sites = 0;
    // Counts SITE commands, searching from one past each hit; 2 means each Send logged on through
    // the proxy again.
    for (std::size_t p = log.find("SITE "); p != std::string::npos; p = log.find("SITE ", p + 1)) {
        ++sites;
    }
    EXPECT_EQ(sites, 2u);
}

TEST_F(FtpDialog, AWrongPasswordIsShownInTheErrorBoxWithoutThePassword) {
    TFtpTestServer server;
    TfrmFTPFile dialog;
    Run(dialog, [&] {
        Fill(dialog, server, "Wrong-Pw-41");
        dialog.btnSend->click();
        ExpectIdle(dialog);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Status(dialog).find("Wrong-Pw-41"), std::string::npos);
    });
    ASSERT_EQ(Messages().size(), 1u);
    // rfind at position 0 is a starts-with check on the 530 refusal text; neither the message nor
    // the status contains the typed password, and no file is created.
    EXPECT_EQ(Messages()[0].rfind("The FTP server refused the logon: 530", 0), 0u) << Messages()[0];
    EXPECT_EQ(Messages()[0].find("Wrong-Pw-41"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(server.Local("/my archive.zip")));
}

TEST_F(FtpDialog, ARefusedConnectionIsShownInTheErrorBox) {
    const int port = TFtpTestServer::ClosedPort();
    TfrmFTPFile dialog;
    Run(dialog, [&] {
        dialog.edHostName->setText(QStringLiteral("127.0.0.1"));
        dialog.edPort->setValue(port);
        dialog.btnSend->click();
        ExpectIdle(dialog);
    });
    ASSERT_EQ(Messages().size(), 1u);
    // The exact message names the host and the port that nothing answered on.
    EXPECT_EQ(Messages()[0],
              "Could not connect to the FTP server 127.0.0.1 (port " + std::to_string(port) + ").");
}

TEST_F(FtpDialog, AbortLeavesTheFailureTextAndNoRemoteFile) {
    // A 24 MiB payload (seed 5) keeps the upload running long enough for progress values to
    // arrive.
    WriteFileBytes(Archive, Random(24 * 1024 * 1024, 5));
    for (bool ownExchange : {false, true}) {
        SCOPED_TRACE(ownExchange ? "own exchange" : "libcurl");
        TFtpTestServer server(ownExchange ? "open" : "");
        TfrmFTPFile dialog;
        bool clicked = false;
        // On the first positive progress value, Send and Cancel must be disabled and Abort
        // enabled; the click is queued with a zero timer so the event loop delivers it during the
        // upload, not inside this signal.
        QObject::connect(dialog.ProgressBar, &QProgressBar::valueChanged, [&](int V) {
            if (V > 0 && !clicked) {
                clicked = true;
                EXPECT_TRUE(dialog.btnAbort->isEnabled());
                EXPECT_FALSE(dialog.btnSend->isEnabled());
                EXPECT_FALSE(dialog.btnCancel->isEnabled());
                // Pressed as a user would, from the message loop the upload keeps running.
                QTimer::singleShot(0, dialog.btnAbort, &QPushButton::click);
            }
        });
        Run(dialog, [&] {
            Fill(dialog, server);
            if (ownExchange) {
                FillProxy(dialog, server, 3);
            }
            dialog.btnSend->click();
            EXPECT_EQ(Status(dialog), "Failure - File could not be uploaded to FTP Server");
            ExpectIdle(dialog);
        });
        EXPECT_TRUE(clicked);
        // An aborted upload leaves only the failure status: no file on the server and no error
        // box.
        EXPECT_FALSE(std::filesystem::exists(server.Local("/my archive.zip")));
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(FtpDialog, AMissingSourceFileSendsNothing) {
    TFtpTestServer server;
    TfrmFTPFile dialog;
    // The source is deleted before the dialog runs, so Send must do nothing at all: empty status,
    // no connection and no message.
    std::filesystem::remove(Archive);
    Run(dialog, [&] {
        Fill(dialog, server);
        dialog.btnSend->click();
        EXPECT_TRUE(Status(dialog).empty());
        EXPECT_FALSE(dialog.Client().Active());
    });
    EXPECT_TRUE(Messages().empty());
}

} // namespace
