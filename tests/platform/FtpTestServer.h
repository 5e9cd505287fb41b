// An FTP server on the loopback address for the upload tests (tests/scripts/ftp_server.py
// over pyftpdlib), optionally behind an emulated FTP proxy of one kind. Started by the
// test that needs it and stopped when the object goes: closing its standard input ends
// the script.
#pragma once

#include "TestSupport.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vesk::test {

class TFtpTestServer {
public:
    static constexpr const char* User = "alice";
    static constexpr const char* Password = "pw-Zq8#secret";
    static constexpr const char* ProxyUser = "gate";
    static constexpr const char* ProxyPassword = "gate-Pw7";

    // Kind is empty for no proxy, else one of the script's proxy kinds.
    explicit TFtpTestServer(const std::string& Kind = "") {
        Home = FDir / "home";
        ProxyLog = FDir / "proxy.log";
        RunTool({"mkdir", "-p", Home});
        // Debian's Python, which has Debian's pyftpdlib.
        std::vector<std::string> args = {PythonProgram(), ScriptPath("ftp_server.py"), Home, User, Password};
        if (!Kind.empty()) {
            args.insert(args.end(), {Kind, ProxyUser, ProxyPassword, ProxyLog});
        }
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string err = FDir / "server.err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            FPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FStdin = in[1];
        // The script prints its ports once it listens.
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (FPid > 0 && ::poll(&p, 1, 15000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        if (std::sscanf(line.c_str(), "PORTS %d %d", &Port, &ProxyPort) != 2) {
            ADD_FAILURE() << "the FTP test server did not start: " << ReadFileText(err);
        }
    }
    ~TFtpTestServer() {
        if (FStdin >= 0) {
            ::close(FStdin);
        }
        if (FPid > 0) {
            // The script ends when its input closes; a stuck one is stopped.
            for (int i = 0; i < 300; ++i) {
                if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
                    return;
                }
                ::usleep(10000);
            }
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TFtpTestServer(const TFtpTestServer&) = delete;
    TFtpTestServer& operator=(const TFtpTestServer&) = delete;

    // Folder and file paths below the server's root.
    std::string Local(const std::string& RemotePath) const { return Home + RemotePath; }
    std::string ProxyLogText() const { return ReadFileText(ProxyLog); }

    // A port on the loopback address that nothing listens on.
    static int ClosedPort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    int Port = 0;
    int ProxyPort = 0;
    std::string Home;
    std::string ProxyLog;

private:
    TTempDir FDir;
    pid_t FPid = -1;
    int FStdin = -1;
};

} // namespace vesk::test
