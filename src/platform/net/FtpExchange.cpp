/*
 * An FTP client of its own over non-blocking POSIX sockets, used for proxy logons that libcurl
 * cannot send. Open connects, waits for the 220 greeting, runs every LogonSteps step with PASS or
 * ACCT as the replies ask, and switches to binary. Each command goes through Send, which writes
 * the line and reads the full, possibly multi-line, reply through ReadReply and ReadLine. Every
 * wait polls in 50 ms slices, calls the OnIdle hook in between, and gives up after TimeoutSeconds.
 * A broken control connection is closed at once, so Active then reports false.
 */
#include "FtpExchange.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// The most one reply may take, far above any greeting, HELP or FEAT text a server sends.
constexpr std::size_t MaxReplySize = 1024 * 1024;

// Owns one file descriptor and closes it on destruction. It can be moved but not copied, and a
// moved-from socket holds -1, so each descriptor is closed once.
class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int Fd) : FFd(Fd) {}
    ~TSocket() { Reset(); }
    TSocket(TSocket&& O) noexcept : FFd(O.FFd) { O.FFd = -1; }
    TSocket& operator=(TSocket&& O) noexcept {
        if (this != &O) {
            Reset();
            FFd = O.FFd;
            O.FFd = -1;
        }
        return *this;
    }
    void Reset() {
        if (FFd >= 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    int Fd() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// Code is the number from the first line's three digits. Last requires at least one line.
struct TReply {
    int Code = 0;
    std::vector<std::string> Lines;
    const std::string& Last() const { return Lines.back(); }
};

class TExchangeSession : public TFtpSession {
public:
    using TFtpSession::TFtpSession;

    void Open() override {
        FControl = ConnectTo(FClient.ConnectHost(), FClient.ConnectPort());
        if (!FControl.Valid()) {
            throw EFtpError(ConnectFailure(FClient));
        }
        TReply r = ReadReply();
        // 120 means the server will be ready later, so the greeting that follows is read in its
        // place.
        while (r.Code == 120) {
            r = ReadReply();
        }
        if (r.Code != 220) {
            Refused(r);
        }
        const std::vector<TFtpLogonStep> steps = FClient.LogonSteps();
        for (const TFtpLogonStep& step : steps) {
            r = Send(step.Command);
            // 331 asks for a password; the PASS line is wiped once sent because it held the
            // password in plain text.
            if (r.Code == 331) {
                std::string pass = "PASS ";
                pass += step.Password.Str();
                r = Send(pass);
                WipeString(pass);
            }
            if (r.Code == 332 && FClient.Proxy.Type == TFtpProxyType::Account) {
                std::string acct = "ACCT ";
                acct += FClient.Proxy.Password.Str();
                r = Send(acct);
                WipeString(acct);
            }
            // An unanswered 332 (an account asked for outside the Account kind) or any error reply
            // ends the logon.
            if (r.Code >= 400 || r.Code == 332) {
                Refused(r);
            }
        }
        // After the last step the server must have logged the user in (230) or have needed no
        // logon (202).
        if (r.Code != 230 && r.Code != 202) {
            Refused(r);
        }
        Expect(Send("TYPE I"));
    }

    bool Active() const override { return FControl.Valid(); }

    void Command(const std::string& Text) override { Expect(Send(Text)); }

    // Passive mode connects before STOR. Active mode listens and announces its address before
    // STOR, then accepts the server's connection after the 1xx reply. Data goes in 64 KiB blocks
    // with an abort check before each block.
    void Put(std::istream& Data, std::int64_t Size, const std::string& RemotePath) override {
        TSocket data;
        TSocket listener;
        if (FClient.PassiveMode) {
            data = OpenPassive();
        } else {
            listener = OpenActive();
        }
        std::string stor = "STOR ";
        stor += RemotePath;
        TReply r = Send(stor);
        if (r.Code != 125 && r.Code != 150) {
            Expect(r);
        }
        if (!FClient.PassiveMode) {
            data = AcceptData(listener);
        }
        std::vector<char> block(64 * 1024);
        std::int64_t done = 0;
        if (FClient.OnProgress) {
            FClient.OnProgress(0, Size);
        }
        while (true) {
            if (AbortRequested()) {
                AbortTransfer();
                data.Reset();
                throw EFtpAborted("The transfer was aborted.");
            }
            Data.read(block.data(), static_cast<std::streamsize>(block.size()));
            const std::streamsize got = Data.gcount();
            if (got <= 0) {
                if (Data.bad()) {
                    data.Reset();
                    AbortTransfer();
                    throw EFtpError("The file to send could not be read.");
                }
                break;
            }
            SendAll(data, block.data(), static_cast<std::size_t>(got), true);
            done += got;
            if (FClient.OnProgress) {
                FClient.OnProgress(done, Size);
            }
            Idle();
        }
        // Closing the data connection tells the server the file is complete; only then does it
        // send the final transfer reply.
        data.Reset();
        Expect(ReadReply());
    }

private:
    // Closes the control connection before throwing, so the session counts as inactive after a
    // refused logon.
    [[noreturn]] void Refused(const TReply& R) {
        std::string m = "The FTP server refused the logon: ";
        m += R.Lines.empty() ? std::string("no reply") : R.Last();
        FControl.Reset();
        throw EFtpError(m);
    }

    void Expect(const TReply& R) {
        if (R.Code >= 400) {
            std::string m = "The FTP server reported an error: ";
            m += R.Last();
            throw EFtpReplyError(m);
        }
    }

    void Idle() {
        if (FClient.OnIdle) {
            FClient.OnIdle();
        }
    }

    // Waits until Fd is ready for Events, running the idle hook between short polls.
    void Wait(int Fd, short Events) {
        // The deadline covers the whole wait, not each 50 ms slice. A ready, error or hang-up
        // event all return here, and the following send or recv reports the failure.
        const auto deadline = Clock::now() + std::chrono::seconds(FClient.TimeoutSeconds);
        while (true) {
            pollfd p{Fd, Events, 0};
            const int n = ::poll(&p, 1, 50);
            if (n > 0) {
                return;
            }
            if (n < 0 && errno != EINTR) {
                Lost();
            }
            Idle();
            if (Clock::now() > deadline) {
                Lost("The FTP server did not answer in time.");
            }
        }
    }

    [[noreturn]] void Lost(const char* Why = "The connection to the FTP server was lost.") {
        FControl.Reset();
        throw EFtpError(Why);
    }

    // The hints leave the family open, so IPv4 and IPv6 addresses are tried in getaddrinfo's order
    // until one connects. A name that does not resolve gives an invalid socket.
    TSocket ConnectTo(const std::string& Host, int Port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &list) != 0) {
            return TSocket();
        }
        TSocket result;
        for (addrinfo* a = list; a != nullptr && !result.Valid(); a = a->ai_next) {
            result = ConnectAddress(a->ai_addr, a->ai_addrlen);
        }
        ::freeaddrinfo(list);
        return result;
    }

    // A non-blocking connect returns EINPROGRESS; once the socket turns writable, SO_ERROR holds
    // the real outcome. Each address gets its own full timeout.
    TSocket ConnectAddress(const sockaddr* Address, socklen_t Length) {
        TSocket s(::socket(Address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!s.Valid()) {
            return s;
        }
        if (::connect(s.Fd(), Address, Length) != 0) {
            if (errno != EINPROGRESS) {
                return TSocket();
            }
            const auto deadline = Clock::now() + std::chrono::seconds(FClient.TimeoutSeconds);
            while (true) {
                pollfd p{s.Fd(), POLLOUT, 0};
                if (::poll(&p, 1, 50) > 0) {
                    break;
                }
                Idle();
                if (Clock::now() > deadline) {
                    return TSocket();
                }
            }
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                return TSocket();
            }
        }
        return s;
    }

    void SendAll(const TSocket& S, const char* Data, std::size_t Size, bool DataChannel) {
        while (Size > 0) {
            Wait(S.Fd(), POLLOUT);
            // MSG_NOSIGNAL turns a closed peer into an error return in place of SIGPIPE. send may
            // write only part of the buffer, so the loop advances by n.
            const ssize_t n = ::send(S.Fd(), Data, Size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                // A data-channel failure throws without closing the control connection, so the
                // caller can still send ABOR or other commands.
                if (DataChannel) {
                    throw EFtpError("The FTP server closed the data connection.");
                }
                Lost();
            }
            Data += n;
            Size -= static_cast<std::size_t>(n);
        }
    }

    // Returns one line without CR or LF from FBuffer, receiving more when no full line is there
    // yet. Bytes after the newline stay in FBuffer for the next call. A recv of 0 means the server
    // closed the connection.
    std::string ReadLine() {
        while (true) {
            const std::size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = FBuffer.substr(0, end);
                FBuffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            if (FBuffer.size() > 64 * 1024) {
                Lost("The FTP server sent a reply line that is too long.");
            }
            Wait(FControl.Fd(), POLLIN);
            char chunk[4096];
            const ssize_t n = ::recv(FControl.Fd(), chunk, sizeof chunk, 0);
            if (n == 0) {
                Lost();
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                Lost();
            }
            FBuffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until IsLastReplyLine matches the first line, so "220-Hi" followed by "220
    // Ready" is one reply with Code 220. The first line must start with three digits or the
    // connection is dropped.
    TReply ReadReply() {
        TReply r;
        std::size_t size = 0;
        const auto take = [&] {
            r.Lines.push_back(ReadLine());
            // A line costs its text and its place in the list: a server sending endless
            // continuation lines, empty ones included, meets the cap before our memory ends.
            size += r.Lines.back().size() + sizeof(std::string);
            if (size > MaxReplySize) {
                Lost("The FTP server sent a reply that is too long.");
            }
        };
        take();
        while (!IsLastReplyLine(r.Lines.back(), r.Lines.front())) {
            take();
        }
        const std::string& first = r.Lines.front();
        if (first.size() < 3 || !isdigit(static_cast<unsigned char>(first[0])) ||
            !isdigit(static_cast<unsigned char>(first[1])) ||
            !isdigit(static_cast<unsigned char>(first[2]))) {
            Lost("The FTP server sent a reply that is not FTP.");
        }
        r.Code = std::stoi(first.substr(0, 3));
        if (FClient.OnReceiveResponse) {
            FClient.OnReceiveResponse(r.Lines);
        }
        return r;
    }

    TReply Send(const std::string& Command) {
        if (!FControl.Valid()) {
            throw EFtpError("There is no connection to an FTP server.");
        }
        std::string line = Command;
        line += "\r\n";
        SendAll(FControl, line.data(), line.size(), false);
        // Wipes the copy of the line because it may hold a PASS or ACCT secret.
        WipeString(line);
        return ReadReply();
    }

    sockaddr_storage LocalAddress(socklen_t& Length) const {
        sockaddr_storage a{};
        Length = sizeof a;
        ::getsockname(FControl.Fd(), reinterpret_cast<sockaddr*>(&a), &Length);
        return a;
    }

    sockaddr_storage PeerAddress(socklen_t& Length) const {
        sockaddr_storage a{};
        Length = sizeof a;
        ::getpeername(FControl.Fd(), reinterpret_cast<sockaddr*>(&a), &Length);
        return a;
    }

    // The IPv6 EPSV reply "229 ... (|||6446|)" gives port 6446. The IPv4 PASV reply "227 ...
    // (10,0,0,5,19,137)" gives port 19*256+137 = 5001, and its four address numbers are ignored. A
    // missing or unreadable port fails the range check below.
    TSocket OpenPassive() {
        socklen_t length = 0;
        sockaddr_storage peer = PeerAddress(length);
        int port = -1;
        if (peer.ss_family == AF_INET6) {
            const TReply r = Send("EPSV");
            Expect(r);
            const std::string& t = r.Lines.front();
            const std::size_t open = t.find("(|||");
            if (open != std::string::npos) {
                port = std::atoi(t.c_str() + open + 4);
            }
            reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<uint16_t>(port));
        } else {
            const TReply r = Send("PASV");
            Expect(r);
            const std::string& t = r.Lines.front();
            const std::size_t open = t.find('(');
            int v[6] = {};
            if (open == std::string::npos || std::sscanf(t.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &v[0],
                                                         &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
                throw EFtpError("The FTP server gave no address for the data connection.");
            }
            port = v[4] * 256 + v[5];
            // The data connection goes to the host of the control connection, never to
            // an address the reply names, which could point anywhere.
            reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<uint16_t>(port));
        }
        if (port <= 0 || port > 65535) {
            throw EFtpError("The FTP server gave no address for the data connection.");
        }
        TSocket s = ConnectAddress(reinterpret_cast<sockaddr*>(&peer), length);
        if (!s.Valid()) {
            throw EFtpError("The data connection to the FTP server could not be opened.");
        }
        return s;
    }

    // Binds to the control connection's local address with port 0 so the system picks a free port.
    // It then announces that address, for example as "PORT 10,0,0,5,19,137" for port 5001 or "EPRT
    // |2|addr|port|" over IPv6.
    TSocket OpenActive() {
        socklen_t length = 0;
        sockaddr_storage local = LocalAddress(length);
        if (local.ss_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
        } else {
            reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
        }
        TSocket s(::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!s.Valid() || ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&local), length) != 0 ||
            ::listen(s.Fd(), 1) != 0) {
            throw EFtpError("The data connection to the FTP server could not be opened.");
        }
        sockaddr_storage bound{};
        socklen_t bl = sizeof bound;
        ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&bound), &bl);
        char host[INET6_ADDRSTRLEN] = {};
        std::string command;
        if (bound.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
            ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            command = "EPRT |2|";
            command += host;
            command += '|';
            command += std::to_string(ntohs(a->sin6_port));
            command += '|';
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&bound);
            const std::uint32_t ip = ntohl(a->sin_addr.s_addr);
            const unsigned port = ntohs(a->sin_port);
            command = "PORT ";
            for (int shift = 24; shift >= 0; shift -= 8) {
                command += std::to_string((ip >> shift) & 255);
                command += ',';
            }
            command += std::to_string(port >> 8);
            command += ',';
            command += std::to_string(port & 255);
        }
        Expect(Send(command));
        return s;
    }

    TSocket AcceptData(const TSocket& Listener) {
        // Waits, with the usual timeout and idle calls, for the server to connect after STOR.
        Wait(Listener.Fd(), POLLIN);
        TSocket s(::accept4(Listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!s.Valid()) {
            throw EFtpError("The data connection to the FTP server could not be opened.");
        }
        return s;
    }

    // Tells the server the transfer ends here and reads what it answers to that; the
    // control connection stays usable, for the delete that follows.
    void AbortTransfer() {
        try {
            // Errors are swallowed below because the caller is already throwing its own abort or
            // read error.
            TReply r = Send("ABOR");
            // A server answers 426 for the broken transfer, then 226 for the abort.
            if (r.Code == 426 || r.Code == 451) {
                r = ReadReply();
            }
        } catch (const EFtpError&) {
        }
    }

    TSocket FControl;
    // Holds bytes received after the last complete line, kept between ReadLine calls.
    std::string FBuffer;
};

} // namespace

// Returns the socket session behind the TFtpSession interface, so TExchangeSession stays local to
// this file.
std::unique_ptr<TFtpSession> MakeFtpExchange(TFtpClient& Client) {
    return std::make_unique<TExchangeSession>(Client);
}

} // namespace vesk
