/*
 * An FTP client that validates its settings and picks one of two sessions on Open. A logon of a
 * single USER step goes to a libcurl session; a logon with more steps goes to the socket exchange
 * from MakeFtpExchange. The client owns the open session in FSession, and FileExists, MakeDir,
 * Delete and Put reach it through Need, which throws when no session is open. The session reports
 * abort requests from the client's FAbort flag, which Abort sets and which Open and Put clear.
 * Failures come back as EFtpError; EFtpReplyError marks a refused command, and EFtpAborted marks a
 * stopped upload.
 */
#include "FtpClient.h"

#include "FtpExchange.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk {

namespace {

// Rejects CR, LF and NUL anywhere in the text by throwing EFtpError.
void CheckLine(const std::string& Text) {
    for (char c : Text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            // A line break would let a typed field send commands of its own.
            throw EFtpError("Server names, user names and passwords cannot hold line breaks.");
        }
    }
}

std::string HostWithPort(const std::string& Host, int Port) {
    std::string s = Host;
    // A port of 2121 gives "host:2121"; the default port 21 leaves the host bare.
    if (Port != 21) {
        s += ':';
        s += std::to_string(Port);
    }
    return s;
}

std::string Joined(const std::string& A, const std::string& B) {
    std::string s = A;
    s += '@';
    s += B;
    return s;
}

std::string UserCommand(const std::string& Name) {
    std::string s = "USER ";
    s += Name;
    return s;
}

// ---- libcurl road --------------------------------------------------------------------

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps letters, digits, "-._~" and "/" as they are and writes every other byte as %XX. A space
// becomes "%20" and byte 0xC3 becomes "%C3".
std::string UrlEncodedPath(const std::string& Path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The libcurl session. It owns one easy handle for the life of the connection, so each Perform
// reuses the same logged-on control connection.
class TCurlSession : public TFtpSession {
public:
    explicit TCurlSession(TFtpClient& Client) : TFtpSession(Client) {
        InitCurlOnce();
        FCurl = curl_easy_init();
        if (FCurl == nullptr) {
            throw EFtpError("The FTP client could not start.");
        }
    }
    ~TCurlSession() override {
        if (FCurl != nullptr) {
            curl_easy_cleanup(FCurl);
        }
    }

    // This session is chosen only when LogonSteps has exactly one step, and every proxy kind
    // yields at least one, so steps.front() exists. substr(5) strips "USER ".
    void Open() override {
        const std::vector<TFtpLogonStep> steps = FClient.LogonSteps();
        const std::string host = FClient.ConnectHost();
        std::string base = "ftp://";
        base += host.find(':') != std::string::npos ? Bracketed(host) : host;
        base += ':';
        base += std::to_string(FClient.ConnectPort());
        base += '/';
        FBase = base;
        FUser = steps.front().Command.substr(5);
        FPassword = steps.front().Password;

        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(FCurl, CURLOPT_USERNAME, FUser.c_str());
        curl_easy_setopt(FCurl, CURLOPT_PASSWORD, FPassword.Str().c_str());
        // libcurl sends the proxy's password as ACCT when the server asks for an account.
        if (FClient.Proxy.Type == TFtpProxyType::Account) {
            FAccount = FClient.Proxy.Password;
            curl_easy_setopt(FCurl, CURLOPT_FTP_ACCOUNT, FAccount.Str().c_str());
        }
        // A null FTPPORT keeps passive mode; "-" makes libcurl listen on its default address for
        // active mode.
        curl_easy_setopt(FCurl, CURLOPT_FTPPORT, FClient.PassiveMode ? nullptr : "-");
        // With NOCWD, libcurl sends no CWD and passes the whole path in the command.
        curl_easy_setopt(FCurl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(FClient.TimeoutSeconds));
        curl_easy_setopt(FCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FClient.TimeoutSeconds));
        curl_easy_setopt(FCurl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(FClient.TimeoutSeconds) * 1000L);
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, FError);
        // The server's replies reach the window; what we send (PASS among it) does not.
        curl_easy_setopt(FCurl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(FCurl, CURLOPT_DEBUGFUNCTION, &TCurlSession::Debug);
        curl_easy_setopt(FCurl, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, &TCurlSession::XferInfo);
        curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(FCurl, CURLOPT_URL, FBase.c_str());
        // NOBODY on the base URL makes the first Perform connect and log on without any transfer.
        curl_easy_setopt(FCurl, CURLOPT_NOBODY, 1L);
        Perform(true);
    }

    bool Active() const override { return FConnected; }

    // Runs one raw command as a libcurl quote before a no-body request on the base URL. A refusal
    // surfaces as CURLE_QUOTE_ERROR, which Perform turns into EFtpReplyError.
    void Command(const std::string& Text) override {
        // SIZE is refused in ASCII mode, which a new connection starts in; libcurl
        // itself switches to binary only for a transfer.
        curl_slist* list = curl_slist_append(nullptr, "TYPE I");
        list = curl_slist_append(list, Text.c_str());
        curl_easy_setopt(FCurl, CURLOPT_URL, FBase.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(FCurl, CURLOPT_QUOTE, list);
        try {
            Perform(false);
        } catch (...) {
            // The quote list is detached on both paths so that a later Perform does not send these
            // commands again and no dangling list stays set.
            curl_easy_setopt(FCurl, CURLOPT_QUOTE, nullptr);
            curl_slist_free_all(list);
            throw;
        }
        curl_easy_setopt(FCurl, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(list);
    }

    void Put(std::istream& Data, std::int64_t Size, const std::string& RemotePath) override {
        std::string url = FBase;
        url += "%2F";
        url += UrlEncodedPath(RemotePath.substr(RemotePath.starts_with('/') ? 1 : 0));
        FData = &Data;
        FUploading = true;
        FTotal = Size;
        // Set to -1 so that the first progress callback is always reported, even at 0 bytes.
        FLastDone = -1;
        curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(FCurl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(FCurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Size));
        curl_easy_setopt(FCurl, CURLOPT_READFUNCTION, &TCurlSession::Read);
        curl_easy_setopt(FCurl, CURLOPT_READDATA, this);
        // Resets the upload mode and the stream pointer when the scope ends, even if Perform
        // throws, so the next Command is not sent as an upload.
        struct TReset {
            TCurlSession& S;
            ~TReset() {
                curl_easy_setopt(S.FCurl, CURLOPT_UPLOAD, 0L);
                S.FUploading = false;
                S.FData = nullptr;
            }
        } reset{*this};
        Perform(false);
    }

private:
    static std::string Bracketed(const std::string& Host) {
        std::string s = "[";
        s += Host;
        s += ']';
        return s;
    }

    // Runs the configured request and maps the libcurl result to an exception. The error buffer
    // and last reply are cleared first so a message from an earlier request cannot appear here.
    // Connecting is true only during Open.
    void Perform(bool Connecting) {
        FError[0] = '\0';
        FLastReply.clear();
        CURLcode rc;
        {
#if defined(__SANITIZE_ADDRESS__)
            // libcurl 7.88 loses a copy of the data host when one connection carries a
            // second transfer; under the leak checker that is the library's, not ours.
            __lsan::ScopedDisabler libraryAllocations;
#endif
            rc = curl_easy_perform(FCurl);
        }
        if (rc == CURLE_OK) {
            FConnected = true;
            return;
        }
        // These codes mean the control connection is gone, so Active reports false from now on;
        // other failures leave the connection open.
        switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_LOGIN_DENIED:
        case CURLE_WEIRD_SERVER_REPLY:
            FConnected = false;
            break;
        default:
            break;
        }
        // A callback abort with no abort request means a progress or idle hook threw; that case
        // falls through to the generic error below.
        if (rc == CURLE_ABORTED_BY_CALLBACK && AbortRequested()) {
            throw EFtpAborted("The transfer was aborted.");
        }
        // A timeout with no reply line at all while connecting counts as a connection failure;
        // with a reply, it is reported as the server's answer.
        if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
            (Connecting && rc == CURLE_OPERATION_TIMEDOUT && FLastReply.empty())) {
            throw EFtpError(ConnectFailure(FClient));
        }
        if (rc == CURLE_LOGIN_DENIED || (Connecting && !FLastReply.empty() && FLastReply[0] >= '4')) {
            std::string m = "The FTP server refused the logon: ";
            m += FLastReply;
            throw EFtpError(m);
        }
        std::string m = "The FTP server reported an error: ";
        // A 4xx or 5xx reply is reported in the server's own words. Only a refused quote command
        // becomes EFtpReplyError, which is what lets FileExists return false.
        if (!FLastReply.empty() && FLastReply[0] >= '4') {
            m += FLastReply;
            if (rc == CURLE_QUOTE_ERROR) {
                throw EFtpReplyError(m);
            }
        } else if (FError[0] != '\0') {
            m += FError;
        } else {
            m += curl_easy_strerror(rc);
        }
        throw EFtpError(m);
    }

    // Only CURLINFO_HEADER_IN (the server's lines) is read, so outgoing commands never reach
    // OnReceiveResponse. Data can split a line or hold several, so FReplyBuffer carries the
    // unfinished part between calls. FReply gathers the lines of a reply until its last line.
    static int Debug(CURL*, curl_infotype Type, char* Data, size_t Size, void* User) {
        if (Type != CURLINFO_HEADER_IN) {
            return 0;
        }
        auto* self = static_cast<TCurlSession*>(User);
        try {
            self->FReplyBuffer.append(Data, Size);
            std::size_t end;
            while ((end = self->FReplyBuffer.find('\n')) != std::string::npos) {
                std::string line = self->FReplyBuffer.substr(0, end);
                self->FReplyBuffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                self->FReply.push_back(line);
                if (IsLastReplyLine(line, self->FReply.front())) {
                    self->FLastReply = line;
                    std::vector<std::string> lines;
                    lines.swap(self->FReply);
                    if (self->FClient.OnReceiveResponse) {
                        self->FClient.OnReceiveResponse(lines);
                    }
                }
            }
        } catch (...) {
            // No exception may cross libcurl's frames; a lost status line is harmless.
        }
        // Returning anything other than 0 from a debug callback is not expected by libcurl, so
        // every path returns 0.
        return 0;
    }

    // Reports upload progress only when the byte count changes, and uses FTotal when libcurl does
    // not know the total. A throwing hook or an abort request returns 1, which makes libcurl stop
    // with CURLE_ABORTED_BY_CALLBACK.
    static int XferInfo(void* User, curl_off_t, curl_off_t, curl_off_t UlTotal, curl_off_t UlNow) {
        auto* self = static_cast<TCurlSession*>(User);
        try {
            if (self->FUploading && UlNow != self->FLastDone && self->FClient.OnProgress) {
                self->FLastDone = UlNow;
                self->FClient.OnProgress(UlNow, UlTotal > 0 ? UlTotal : self->FTotal);
            }
            if (self->FClient.OnIdle) {
                self->FClient.OnIdle();
            }
        } catch (...) {
            return 1;
        }
        return self->AbortRequested() ? 1 : 0;
    }

    // Fills libcurl's buffer from the stream. A short gcount at end of file ends the upload, and a
    // return of 0 tells libcurl the data is finished.
    static size_t Read(char* Buffer, size_t Size, size_t Count, void* User) {
        auto* self = static_cast<TCurlSession*>(User);
        if (self->AbortRequested()) {
            return CURL_READFUNC_ABORT;
        }
        self->FData->read(Buffer, static_cast<std::streamsize>(Size * Count));
        if (self->FData->bad()) {
            return CURL_READFUNC_ABORT;
        }
        return static_cast<size_t>(self->FData->gcount());
    }

    CURL* FCurl = nullptr;
    bool FConnected = false;
    // libcurl writes its text for the last failure here; CURL_ERROR_SIZE is the size it requires.
    char FError[CURL_ERROR_SIZE] = {};
    std::string FBase;
    std::string FUser;
    TSecureString FPassword;
    TSecureString FAccount;
    std::string FReplyBuffer;
    std::vector<std::string> FReply;
    // The last line of the most recent complete reply; Perform uses its first digit to tell a
    // refusal.
    std::string FLastReply;
    std::istream* FData = nullptr;
    bool FUploading = false;
    std::int64_t FTotal = 0;
    curl_off_t FLastDone = -1;
};

} // namespace

std::string ConnectFailure(const TFtpClient& Client) {
    std::string m = "Could not connect to the FTP server ";
    m += Client.ConnectHost();
    m += " (port ";
    m += std::to_string(Client.ConnectPort());
    m += ").";
    return m;
}

// With First "220-Welcome", the line "220 Ready" ends the reply, "220-more" does not, and a bare
// "220" also ends it. A line shorter than 3 characters never ends a reply.
bool IsLastReplyLine(const std::string& Line, const std::string& First) {
    // A reply ends with the line that repeats the first line's code followed by a blank.
    if (Line.size() < 4 || First.size() < 3) {
        return Line.size() == 3 && First.size() >= 3 && Line.compare(0, 3, First, 0, 3) == 0;
    }
    return Line.compare(0, 3, First, 0, 3) == 0 && Line[3] == ' ';
}

// Destroying the client closes any open session.
TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() {
    Close();
}

std::string TFtpClient::ConnectHost() const {
    return Proxy.Type == TFtpProxyType::None ? Server : Proxy.Server;
}

int TFtpClient::ConnectPort() const {
    return Proxy.Type == TFtpProxyType::None ? Port : Proxy.Port;
}

// The steps for each proxy kind. None and Account give one USER step. UserPass gives "USER
// user@proxyuser@host" with password "pass@proxypass". UserSite, Site, Open and Transparent start
// with the proxy's own USER when a proxy user name is set. Site and Open then add "SITE host" or
// "OPEN host" with an empty password before the user's USER.
std::vector<TFtpLogonStep> TFtpClient::LogonSteps() const {
    const std::string host = HostWithPort(Server, Port);
    std::vector<TFtpLogonStep> steps;
    auto add = [&](std::string Command, const TSecureString& Pass) {
        TFtpLogonStep s;
        s.Command = std::move(Command);
        s.Password = Pass;
        steps.push_back(std::move(s));
    };
    auto proxyLogon = [&] {
        if (!Proxy.UserName.empty()) {
            add(UserCommand(Proxy.UserName), Proxy.Password);
        }
    };
    switch (Proxy.Type) {
    case TFtpProxyType::None:
        add(UserCommand(UserName), Password);
        break;
    case TFtpProxyType::Account:
        // USER user@host, PASS password, then ACCT with the proxy's password when asked.
        add(UserCommand(Joined(UserName, host)), Password);
        break;
    case TFtpProxyType::UserPass: {
        TSecureString pass;
        std::string joined = Password.Str();
        joined += '@';
        joined += Proxy.Password.Str();
        pass.Assign(joined);
        // Clears the plain copy of the combined passwords once it is held in the TSecureString.
        WipeString(joined);
        add(UserCommand(Joined(Joined(UserName, Proxy.UserName), host)), pass);
        break;
    }
    case TFtpProxyType::UserSite:
        proxyLogon();
        add(UserCommand(Joined(UserName, host)), Password);
        break;
    case TFtpProxyType::Site: {
        proxyLogon();
        std::string c = "SITE ";
        c += host;
        add(c, TSecureString());
        add(UserCommand(UserName), Password);
        break;
    }
    case TFtpProxyType::Open: {
        proxyLogon();
        std::string c = "OPEN ";
        c += host;
        add(c, TSecureString());
        add(UserCommand(UserName), Password);
        break;
    }
    case TFtpProxyType::Transparent:
        proxyLogon();
        add(UserCommand(UserName), Password);
        break;
    }
    return steps;
}

// True for Site and Open always, and for UserSite and Transparent when a proxy user name is set.
// These are the logons that need more than the single USER that libcurl sends.
bool TFtpClient::NeedsOwnExchange() const {
    return LogonSteps().size() > 1;
}

void TFtpClient::Open() {
    Close();
    // Every field that ends up in a command line is checked before anything is sent.
    const std::string* fields[] = {&Server,       &UserName,       &Password.Str(),
                                   &Proxy.Server, &Proxy.UserName, &Proxy.Password.Str()};
    for (const std::string* s : fields) {
        CheckLine(*s);
    }
    if (ConnectHost().empty()) {
        throw EFtpError("No FTP server was given.");
    }
    FAbort = false;
    std::unique_ptr<TFtpSession> session;
    if (NeedsOwnExchange()) {
        session = MakeFtpExchange(*this);
    } else {
        session = std::make_unique<TCurlSession>(*this);
    }
    session->Open();
    // The session is stored only after its logon succeeds, so a failed Open leaves no session and
    // Active returns false.
    FSession = std::move(session);
}

void TFtpClient::Close() {
    FSession.reset();
}

bool TFtpClient::Active() const {
    return FSession != nullptr && FSession->Active();
}

namespace {

TFtpSession& Need(const std::unique_ptr<TFtpSession>& Session) {
    if (Session == nullptr) {
        throw EFtpError("There is no connection to an FTP server.");
    }
    return *Session;
}

// Checks the path for line breaks and builds the command, for example "SIZE /dir/f.txt".
std::string WithPath(const char* Verb, const std::string& Path) {
    CheckLine(Path);
    std::string s = Verb;
    s += ' ';
    s += Path;
    return s;
}

} // namespace

bool TFtpClient::FileExists(const std::string& RemotePath) {
    try {
        Need(FSession).Command(WithPath("SIZE", RemotePath));
        return true;
    } catch (const EFtpReplyError&) {
        return false;
    }
}

void TFtpClient::MakeDir(const std::string& RemotePath) {
    Need(FSession).Command(WithPath("MKD", RemotePath));
}

void TFtpClient::Delete(const std::string& RemotePath) {
    Need(FSession).Command(WithPath("DELE", RemotePath));
}

void TFtpClient::Put(std::istream& Data, std::int64_t Size, const std::string& RemotePath) {
    CheckLine(RemotePath);
    // Cleared so that an Abort from before this call does not stop it; TClear clears the flag
    // again afterwards, including when the upload throws.
    FAbort = false;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FAbort};
    Need(FSession).Put(Data, Size, RemotePath);
}

void TFtpClient::Abort() {
    // Only sets the flag; the running session checks it between blocks or in its libcurl
    // callbacks.
    FAbort = true;
}

} // namespace vesk
