// A plain FTP client for sending one file to a server: log on (directly or through one
// of the classic FTP proxy kinds), ask whether a remote file exists, make folders,
// upload with progress and abort, delete. The connection stays open between calls
// until Close.
//
// The common roads run on libcurl. The proxy kinds whose logon needs commands libcurl
// cannot send before its own USER (a second USER/PASS pair for the proxy, SITE, OPEN)
// run on a small exchange of our own over a plain socket; both roads speak the same
// commands afterwards. Nothing here offers TLS: the password travels in the clear, as
// plain FTP sends it, and is never written anywhere else.
#pragma once

#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

enum class TFtpProxyType { None, Account, UserSite, Site, Open, UserPass, Transparent };

// A failure to connect, log on or carry out a command; the text says which and never
// holds a password.
class EFtpError : public Exception {
public:
    using Exception::Exception;
};

// The server answered a command with an error reply (400 or above).
class EFtpReplyError : public EFtpError {
public:
    using EFtpError::EFtpError;
};

// The transfer was stopped by Abort.
class EFtpAborted : public EFtpError {
public:
    using EFtpError::EFtpError;
};

struct TFtpProxySettings {
    TFtpProxyType Type = TFtpProxyType::None;
    std::string Server;
    int Port = 21;
    std::string UserName;
    TSecureString Password;
};

// One logon step of a proxy kind: the command and, for USER, the password that follows
// it when the server asks (331), or the account that follows a 332.
struct TFtpLogonStep {
    std::string Command;    // "USER x", "SITE host", "OPEN host"
    TSecureString Password; // sent as PASS after a 331 to a USER
};

class TFtpSession;

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    std::string Server;
    int Port = 21;
    std::string UserName;
    TSecureString Password;
    bool PassiveMode = true;
    TFtpProxySettings Proxy;
    // Seconds to wait for a connection or a reply before giving up.
    int TimeoutSeconds = 30;

    // Bytes sent so far and in all, during an upload.
    std::function<void(std::int64_t Done, std::int64_t Total)> OnProgress;
    // The lines of one server reply.
    std::function<void(const std::vector<std::string>& Lines)> OnReceiveResponse;
    // Runs often while a call waits, so that a window can keep its message loop going.
    std::function<void()> OnIdle;

    // Connects and logs on; an open connection is closed first.
    void Open();
    void Close();
    bool Active() const;
    // True when the server gives a size for RemotePath.
    bool FileExists(const std::string& RemotePath);
    void MakeDir(const std::string& RemotePath);
    // Sends Data (Size bytes) as RemotePath; raises EFtpAborted after Abort.
    void Put(std::istream& Data, std::int64_t Size, const std::string& RemotePath);
    // Stops a running Put at its next block; harmless at other times.
    void Abort();
    void Delete(const std::string& RemotePath);

    // The commands that log on through the proxy (or directly) before the connection is
    // usable; the host is written with its port when that is not 21. Exposed so that the
    // exact words of each kind can be checked.
    std::vector<TFtpLogonStep> LogonSteps() const;
    // Whether the logon of the current settings needs our own exchange.
    bool NeedsOwnExchange() const;
    // Where the control connection goes: the proxy when one is used.
    std::string ConnectHost() const;
    int ConnectPort() const;

private:
    std::unique_ptr<TFtpSession> FSession;
    bool FAbort = false;
    friend class TFtpSession;
};

// Internal interface of one open connection; the two roads implement it.
class TFtpSession {
public:
    explicit TFtpSession(TFtpClient& Client) : FClient(Client) {}
    virtual ~TFtpSession() = default;
    virtual void Open() = 0;
    virtual bool Active() const = 0;
    // Sends one command and raises when the reply is 400 or above.
    virtual void Command(const std::string& Text) = 0;
    virtual void Put(std::istream& Data, std::int64_t Size, const std::string& RemotePath) = 0;

protected:
    TFtpClient& FClient;
    bool AbortRequested() const { return FClient.FAbort; }
    void ClearAbort() { FClient.FAbort = false; }
};

} // namespace vesk
