// The FTP client against a real FTP server (pyftpdlib) on the loopback address, directly
// and through an emulated proxy of each kind: the file on the server is byte for byte
// the one sent, the proxy saw exactly the logon its kind means, and failures say what
// went wrong without ever showing the password.
#include "net/FtpClient.h"
#include "FtpTestServer.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vesk::test {
namespace {

// A fixed seed gives the same bytes on every run, and each 32-bit draw is cut to its low byte.
// That makes a failed byte-for-byte comparison repeatable.
Bytes RandomBytes(std::size_t Size, unsigned Seed) {
    std::mt19937 g(Seed);
    Bytes b(Size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(g());
    }
    return b;
}

// Copies the bytes into a string so that an std::istringstream can feed them to Put as the upload
// stream.
std::string Str(const Bytes& B) {
    return std::string(B.begin(), B.end());
}

// Script is the kind name handed to the test server's script, and it is empty when there is no
// proxy. Type is the matching client setting.
struct TKind {
    const char* Script;
    TFtpProxyType Type;
};

// Tests pick entries by index: 0 for no proxy, 4 for site and 5 for open. Reordering this table
// changes what those tests cover.
const TKind Kinds[] = {{"", TFtpProxyType::None},
                       {"account", TFtpProxyType::Account},
                       {"userpass", TFtpProxyType::UserPass},
                       {"usersite", TFtpProxyType::UserSite},
                       {"site", TFtpProxyType::Site},
                       {"open", TFtpProxyType::Open},
                       {"transparent", TFtpProxyType::Transparent}};

// A client set up for Server, recording every server reply.
struct TRig {
    TFtpClient Client;
    std::vector<std::string> Replies;

    // Points the client at the test server's port and the proxy at its proxy port, both on
    // loopback. The Password parameter lets a test log on with a wrong password.
    TRig(const TFtpTestServer& Server, TFtpProxyType Type, bool Passive = true,
         const std::string& Password = TFtpTestServer::Password) {
        Client.Server = "127.0.0.1";
        Client.Port = Server.Port;
        Client.UserName = TFtpTestServer::User;
        Client.Password.Assign(Password);
        Client.PassiveMode = Passive;
        Client.TimeoutSeconds = 10;
        Client.Proxy.Type = Type;
        Client.Proxy.Server = "127.0.0.1";
        Client.Proxy.Port = Server.ProxyPort;
        Client.Proxy.UserName = TFtpTestServer::ProxyUser;
        Client.Proxy.Password.Assign(TFtpTestServer::ProxyPassword);
        // The callback captures this, so a rig must stay where it was built. A copy would keep
        // appending to the original's Replies.
        Client.OnReceiveResponse = [this](const std::vector<std::string>& Lines) {
            Replies.insert(Replies.end(), Lines.begin(), Lines.end());
        };
    }

    // Every recorded reply line is searched for both the user and the proxy password as
    // substrings.
    void ExpectNoSecretShown() const {
        for (const std::string& r : Replies) {
            EXPECT_EQ(r.find(TFtpTestServer::Password), std::string::npos) << r;
            EXPECT_EQ(r.find(TFtpTestServer::ProxyPassword), std::string::npos) << r;
        }
    }
};

// Flattens the client's planned logon into wire order. Each step's Command comes first, followed
// by "PASS <password>" when the step carries a password. For example, a single step holding "USER
// bob" and "pw" yields {"USER bob", "PASS pw"}.
std::vector<std::string> Commands(const TFtpClient& Client) {
    std::vector<std::string> out;
    for (const TFtpLogonStep& s : Client.LogonSteps()) {
        out.push_back(s.Command);
        if (!s.Password.Empty()) {
            out.push_back("PASS " + s.Password.Str());
        }
    }
    return out;
}

// Runs offline: only the planned commands, NeedsOwnExchange and ConnectHost are checked, so
// nothing connects. The port is appended to the host only in the 2121 cases. An empty proxy user
// drops the proxy's own USER/PASS pair.
TEST(FtpClient, EachProxyKindLogsOnWithTheCommandsItMeans) {
    struct TCase {
        TFtpProxyType Type;
        int Port;
        bool ProxyUser;
        std::vector<std::string> Expected;
        // Expected NeedsOwnExchange result. In these cases it is true exactly when the logon is
        // more than one USER/PASS pair or includes SITE/OPEN.
        bool OwnExchange;
    };
    const std::vector<TCase> cases = {
        {TFtpProxyType::None, 21, true, {"USER bob", "PASS pw"}, false},
        {TFtpProxyType::Account, 21, true, {"USER bob@ftp.example.org", "PASS pw"}, false},
        {TFtpProxyType::UserPass, 2121, true, {"USER bob@px@ftp.example.org:2121", "PASS pw@ppw"}, false},
        {TFtpProxyType::UserSite,
         21,
         true,
         {"USER px", "PASS ppw", "USER bob@ftp.example.org", "PASS pw"},
         true},
        {TFtpProxyType::UserSite, 21, false, {"USER bob@ftp.example.org", "PASS pw"}, false},
        {TFtpProxyType::Site,
         2121,
         true,
         {"USER px", "PASS ppw", "SITE ftp.example.org:2121", "USER bob", "PASS pw"},
         true},
        {TFtpProxyType::Site, 21, false, {"SITE ftp.example.org", "USER bob", "PASS pw"}, true},
        {TFtpProxyType::Open,
         21,
         true,
         {"USER px", "PASS ppw", "OPEN ftp.example.org", "USER bob", "PASS pw"},
         true},
        {TFtpProxyType::Transparent, 21, true, {"USER px", "PASS ppw", "USER bob", "PASS pw"}, true},
        {TFtpProxyType::Transparent, 21, false, {"USER bob", "PASS pw"}, false},
    };
    // Each case starts from a new client, so no setting carries over from the previous case.
    for (const TCase& c : cases) {
        TFtpClient client;
        client.Server = "ftp.example.org";
        client.Port = c.Port;
        client.UserName = "bob";
        client.Password.Assign("pw");
        client.Proxy.Type = c.Type;
        client.Proxy.Server = "proxy.example.org";
        client.Proxy.UserName = c.ProxyUser ? "px" : "";
        client.Proxy.Password.Assign("ppw");
        EXPECT_EQ(Commands(client), c.Expected) << static_cast<int>(c.Type);
        EXPECT_EQ(client.NeedsOwnExchange(), c.OwnExchange) << static_cast<int>(c.Type);
        // Every proxy kind, transparent included, connects to the proxy host; only None connects
        // to the server.
        EXPECT_EQ(client.ConnectHost(),
                  c.Type == TFtpProxyType::None ? "ftp.example.org" : "proxy.example.org");
    }
}

// What the emulated proxy read for each kind, with the test server's port.
std::vector<std::string> ExpectedProxyLog(const std::string& Kind, int Port) {
    // The host is always written here with ":port" after the loopback address.
    const std::string host = "127.0.0.1:" + std::to_string(Port);
    const std::string u = TFtpTestServer::User;
    const std::string p = TFtpTestServer::Password;
    const std::string pu = TFtpTestServer::ProxyUser;
    const std::string pp = TFtpTestServer::ProxyPassword;
    // Unlike the offline plan, the emulated account proxy logs the proxy password as an ACCT
    // command after the user's PASS.
    if (Kind == "account") {
        return {"USER " + u + "@" + host, "PASS " + p, "ACCT " + pp};
    }
    if (Kind == "userpass") {
        return {"USER " + u + "@" + pu + "@" + host, "PASS " + p + "@" + pp};
    }
    // All remaining kinds start with the proxy's own logon. Transparent falls through to the final
    // branch: proxy logon, then the plain user logon.
    std::vector<std::string> out = {"USER " + pu, "PASS " + pp};
    if (Kind == "usersite") {
        out.insert(out.end(), {"USER " + u + "@" + host, "PASS " + p});
    } else if (Kind == "site" || Kind == "open") {
        std::string verb = Kind == "site" ? "SITE " : "OPEN ";
        out.insert(out.end(), {verb + host, "USER " + u, "PASS " + p});
    } else {
        out.insert(out.end(), {"USER " + u, "PASS " + p});
    }
    return out;
}

// Splits on '\n', keeping a last line that has no newline. Empty text gives an empty vector.
std::vector<std::string> LogLines(const std::string& Text) {
    std::vector<std::string> out;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(FtpClient, UploadsByteForByteIntoNewFoldersDirectlyAndThroughEveryProxyKind) {
    // 300 KiB plus 17 bytes, so the size is not a whole number of KiB.
    const Bytes data = RandomBytes(300 * 1024 + 17, 7);
    for (const TKind& kind : Kinds) {
        // One server serves both the passive and the active run of a kind. That is why the two
        // runs use different folders, and why FileExists can start out false in both.
        TFtpTestServer server(kind.Script);
        for (bool passive : {true, false}) {
            SCOPED_TRACE(std::string(kind.Script) + (passive ? " passive" : " active"));
            const std::string folder = passive ? "/new one/" : "/new two/";
            const std::string file = folder + "level 2/a.zip";
            TRig rig(server, kind.Type, passive);
            // Starting at -1 makes the final checks fail if progress was never reported.
            std::int64_t lastDone = -1;
            std::int64_t lastTotal = -1;
            rig.Client.OnProgress = [&](std::int64_t Done, std::int64_t Total) {
                EXPECT_GE(Done, lastDone);
                lastDone = Done;
                lastTotal = Total;
            };
            ASSERT_NO_THROW(rig.Client.Open());
            EXPECT_TRUE(rig.Client.Active());
            // The target must not exist before the folders are made, so the later true result
            // comes from this upload.
            EXPECT_FALSE(rig.Client.FileExists(file));
            // Folders are created one level at a time, the parent first.
            rig.Client.MakeDir(folder);
            rig.Client.MakeDir(folder + "level 2/");
            std::istringstream in(Str(data));
            rig.Client.Put(in, static_cast<std::int64_t>(data.size()), file);
            EXPECT_EQ(ReadFileBytes(server.Local(file)), data);
            EXPECT_TRUE(rig.Client.FileExists(file));
            EXPECT_EQ(lastDone, static_cast<std::int64_t>(data.size()));
            EXPECT_EQ(lastTotal, static_cast<std::int64_t>(data.size()));
            rig.ExpectNoSecretShown();
            // An empty script means no proxy and no proxy log to check.
            if (*kind.Script != '\0') {
                const std::vector<std::string> log = LogLines(server.ProxyLogText());
                const std::vector<std::string> expected = ExpectedProxyLog(kind.Script, server.Port);
                // The proxy logs only what it reads before it relays: whole logons, one
                // per connection (libcurl opens a new one after a refused command).
                ASSERT_FALSE(log.empty());
                // The log holds one or more complete logons, each compared in turn. If the length
                // is not a multiple, a logon was cut short or held extra commands.
                ASSERT_EQ(log.size() % expected.size(), 0u);
                for (std::size_t at = 0; at < log.size(); at += expected.size()) {
                    const auto from = log.begin() + static_cast<std::ptrdiff_t>(at);
                    EXPECT_EQ(
                        std::vector<std::string>(from, from + static_cast<std::ptrdiff_t>(expected.size())),
                        expected);
                }
            }
        }
    }
}

TEST(FtpClient, AnEmptyFileArrivesEmpty) {
    TFtpTestServer server;
    TRig rig(server, TFtpProxyType::None);
    rig.Client.Open();
    std::istringstream in("");
    rig.Client.Put(in, 0, "/empty.zip");
    EXPECT_TRUE(ReadFileBytes(server.Local("/empty.zip")).empty());
}

TEST(FtpClient, WrongPasswordIsReportedAsARefusedLogonWithoutThePassword) {
    // Covers a direct logon and one through the site proxy. The rfind at position 0 is a
    // starts-with test on the error text.
    for (const TKind& kind : {Kinds[0], Kinds[4]}) {
        SCOPED_TRACE(kind.Script);
        TFtpTestServer server(kind.Script);
        TRig rig(server, kind.Type, true, "not-the-Password-9");
        try {
            rig.Client.Open();
            ADD_FAILURE() << "logged on with a wrong password";
        } catch (const EFtpError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("The FTP server refused the logon: 530", 0), 0u) << text;
            EXPECT_EQ(text.find("not-the-Password-9"), std::string::npos);
        }
        // A failed logon must leave the client inactive.
        EXPECT_FALSE(rig.Client.Active());
    }
}

TEST(FtpClient, ARefusedConnectionNamesTheHostAndPort) {
    for (TFtpProxyType type : {TFtpProxyType::None, TFtpProxyType::Open}) {
        TFtpClient client;
        // The server and the proxy share this host and port. The expected message is therefore the
        // same whichever one the client tries.
        const int port = TFtpTestServer::ClosedPort();
        client.Server = "127.0.0.1";
        client.Port = port;
        client.Proxy.Type = type;
        client.Proxy.Server = "127.0.0.1";
        client.Proxy.Port = port;
        client.UserName = "bob";
        client.Password.Assign("pw");
        try {
            client.Open();
            ADD_FAILURE() << "connected to a closed port";
        } catch (const EFtpError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Could not connect to the FTP server 127.0.0.1 (port " + std::to_string(port) + ").");
        }
        EXPECT_FALSE(client.Active());
    }
}

TEST(FtpClient, AbortStopsTheUploadAndThePartlySentFileCanBeDeleted) {
    // 8 MiB, so the upload is still running when the first progress report arrives.
    const Bytes data = RandomBytes(8 * 1024 * 1024, 3);
    for (const TKind& kind : {Kinds[0], Kinds[5]}) {
        for (bool passive : {true, false}) {
            SCOPED_TRACE(std::string(kind.Script) + (passive ? " passive" : " active"));
            TFtpTestServer server(kind.Script);
            TRig rig(server, kind.Type, passive);
            // Calls Abort from inside the progress callback as soon as any bytes have gone. Put
            // must then throw EFtpAborted.
            rig.Client.OnProgress = [&](std::int64_t Done, std::int64_t) {
                if (Done > 0) {
                    rig.Client.Abort();
                }
            };
            rig.Client.Open();
            std::istringstream in(Str(data));
            EXPECT_THROW(rig.Client.Put(in, static_cast<std::int64_t>(data.size()), "/big.zip"), EFtpAborted);
            // Cleared so that the later upload is not aborted by the same callback.
            rig.Client.OnProgress = nullptr;
            // Deleting the partial file and uploading again both prove the control connection
            // survived the abort.
            EXPECT_NO_THROW(rig.Client.Delete("/big.zip"));
            EXPECT_FALSE(std::filesystem::exists(server.Local("/big.zip")));
            // The connection is usable for another upload.
            std::istringstream again("again");
            rig.Client.Put(again, 5, "/again.zip");
            EXPECT_EQ(ReadFileText(server.Local("/again.zip")), "again");
        }
    }
}

TEST(FtpClient, LineBreaksInTypedFieldsAreRefusedBeforeAnythingIsSent) {
    TFtpTestServer server;
    // Field 0 is the user name, 1 the password and 2 the server. Each value carries CRLF and a
    // second command.
    for (int field = 0; field < 3; ++field) {
        TRig rig(server, TFtpProxyType::None);
        const std::string bad = "x\r\nDELE /victim";
        if (field == 0) {
            rig.Client.UserName = bad;
        } else if (field == 1) {
            rig.Client.Password.Assign(bad);
        } else {
            rig.Client.Server = bad;
        }
        EXPECT_THROW(rig.Client.Open(), EFtpError);
        // No reply at all, not even a greeting, shows the field was checked before connecting.
        EXPECT_TRUE(rig.Replies.empty());
    }
    TRig rig(server, TFtpProxyType::None);
    rig.Client.Open();
    // The same check applies to paths after a successful logon.
    EXPECT_THROW(rig.Client.MakeDir("/a\r\nDELE /b"), EFtpError);
}

// A one-connection FTP server on the loopback address that greets with Greeting, answers
// its first command with FirstReply and every later one with "230 ok". It stops sending
// when the client hangs up.
class TScriptedFtpServer {
public:
    // Binds loopback with port 0 so the kernel picks a free port, then reads it back with
    // getsockname. The thread starts last, after Port is set.
    TScriptedFtpServer(std::string Greeting, std::string FirstReply)
        : FGreeting(std::move(Greeting)), FFirstReply(std::move(FirstReply)) {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(FListener, 1) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    // shutdown wakes a Serve still waiting on the listener. Joining before close keeps the thread
    // from using a closed descriptor.
    ~TScriptedFtpServer() {
        ::shutdown(FListener, SHUT_RDWR);
        FThread.join();
        ::close(FListener);
    }
    TScriptedFtpServer(const TScriptedFtpServer&) = delete;
    TScriptedFtpServer& operator=(const TScriptedFtpServer&) = delete;

    int Port = 0;

private:
    // Waits up to 15 seconds for one connection and serves only that one. Every '\n' received
    // counts as one command, whether or not a CR precedes it.
    void Serve() {
        pollfd p{FListener, POLLIN, 0};
        if (::poll(&p, 1, 15000) <= 0) {
            return;
        }
        const int s = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            return;
        }
        std::string pending;
        bool first = true;
        // Loops until the whole text is out, because send may write only part of it. MSG_NOSIGNAL
        // makes a closed peer return an error rather than raise SIGPIPE in the test process.
        const auto send = [&](const std::string& Text) {
            for (std::size_t done = 0; done < Text.size();) {
                const ssize_t n = ::send(s, Text.data() + done, Text.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        if (send(FGreeting)) {
            char chunk[512];
            ssize_t n;
            while ((n = ::recv(s, chunk, sizeof chunk, 0)) > 0) {
                pending.append(chunk, static_cast<std::size_t>(n));
                std::size_t end;
                bool ok = true;
                // A chunk holding several lines gets one reply per line, in order. Text after the
                // last newline waits in pending for the next chunk.
                while (ok && (end = pending.find('\n')) != std::string::npos) {
                    pending.erase(0, end + 1);
                    ok = send(first ? FFirstReply : std::string("230 ok\r\n"));
                    first = false;
                }
                // Stops reading once the client has hung up and a send fails.
                if (!ok) {
                    break;
                }
            }
        }
        ::close(s);
    }

    std::string FGreeting;
    std::string FFirstReply;
    int FListener = -1;
    std::thread FThread;
};

// Lines continuing a reply of Code up to about Size bytes, then its last line.
std::string LongReply(const std::string& Code, std::size_t Size) {
    // Continuation lines lack the "Code " prefix, so the reply goes on until the last line. Each
    // continuation is 53 bytes. For 200 KiB that is 3864 continuations after the 11-byte first
    // line, 3866 lines in all.
    std::string r = Code + "-first\r\n";
    while (r.size() < Size) {
        r += " a continuation line of a reply that goes on and on\r\n";
    }
    return r + Code + " last\r\n";
}

// The proxy logons go through the client's own reply reader, which must not take whatever
// a server sends as one reply.
TEST(FtpClient, AReplyBeyondTheMostOneCanBeIsRefusedOnTheProxyLogon) {
    // The 200 KiB greeting must be taken. The two 16 MiB replies and the 1 MiB of bare newlines
    // must each be refused.
    const struct {
        const char* What;
        std::string Greeting;
        std::string FirstReply;
        bool Fails;
    } cases[] = {
        {"a long greeting within the limit", LongReply("220", 200 * 1024), "230 ok\r\n", false},
        {"a greeting that never ends", LongReply("220", 16 * 1024 * 1024), "230 ok\r\n", true},
        {"a reply to the proxy's USER that never ends", "220 ready\r\n", LongReply("230", 16 * 1024 * 1024),
         true},
        {"a reply of countless empty lines", "220-\r\n" + std::string(1024 * 1024, '\n') + "220 ready\r\n",
         "230 ok\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptedFtpServer server(c.Greeting, c.FirstReply);
        TFtpClient client;
        client.Server = "ftp.example.org";
        client.UserName = "bob";
        client.Password.Assign("pw");
        client.TimeoutSeconds = 10;
        client.Proxy.Type = TFtpProxyType::Open;
        client.Proxy.Server = "127.0.0.1";
        client.Proxy.Port = server.Port;
        client.Proxy.UserName = "px";
        client.Proxy.Password.Assign("ppw");
        std::size_t shown = 0;
        // Counts reply lines delivered to the callback. For the accepted greeting, more than 3000
        // shows that every line was passed on.
        client.OnReceiveResponse = [&](const std::vector<std::string>& Lines) { shown += Lines.size(); };
        if (c.Fails) {
            try {
                client.Open();
                ADD_FAILURE() << "took the reply";
            } catch (const EFtpError& e) {
                EXPECT_EQ(std::string(e.what()), "The FTP server sent a reply that is too long.");
            }
            // A refused reply must leave the client inactive.
            EXPECT_FALSE(client.Active());
        } else {
            client.Open();
            EXPECT_TRUE(client.Active());
            EXPECT_GT(shown, 3000u) << "every line of the greeting reaches the window";
        }
    }
}

} // namespace
} // namespace vesk::test
