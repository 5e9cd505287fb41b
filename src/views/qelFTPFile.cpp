/*
 * Builds the FTP upload dialog and runs one upload for each Send. The constructor lays out the
 * host, proxy, logon and file groups and wires the TFtpClient callbacks to the progress bar and
 * status panel. Each time the dialog is shown, FormShow fills the source field and a default
 * destination from SourcePath. btnSendClick copies the controls into the client, opens the
 * connection, splits the destination into folder and name, creates any missing remote folders and
 * calls Put. Meanwhile OnIdle runs the event loop, so btnAbortClick can run during the transfer.
 * FSending blocks reject and enables Abort, and a scope guard resets it and the buttons on every
 * way out of the transfer.
 */
#include "qelFTPFile.h"

#include "net/FtpClient.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>
#include <climits>
#include <fstream>

namespace vesk {

namespace {

// Port fields accept the whole TCP range, 0 to 65535, and start at 21, the standard FTP control
// port; both the host port and the proxy port use this helper.
QSpinBox* PortEdit(QWidget* Parent, const char* Name) {
    auto* e = new QSpinBox(Parent);
    e->setObjectName(QString::fromLatin1(Name));
    e->setRange(0, 65535);
    e->setValue(21);
    // A port is a number without thousands separators: 2121, never "2,121".
    e->setGroupSeparatorShown(false);
    return e;
}

// Masked fields use password echo, so the two password edits never show their text.
QLineEdit* Edit(QWidget* Parent, const char* Name, bool Masked = false) {
    auto* e = new QLineEdit(Parent);
    e->setObjectName(QString::fromLatin1(Name));
    if (Masked) {
        e->setEchoMode(QLineEdit::Password);
    }
    return e;
}

// Position i of cbProxyType selects entry i here; btnSendClick indexes the table only for
// positions 0 to 5.
const TFtpProxyType ProxyTypes[] = {TFtpProxyType::Account,  TFtpProxyType::UserSite,
                                    TFtpProxyType::Site,     TFtpProxyType::Open,
                                    TFtpProxyType::UserPass, TFtpProxyType::Transparent};

} // namespace

TfrmFTPFile::TfrmFTPFile(QWidget* Owner) : TMyCustomForm(Owner), clFTP(std::make_unique<TFtpClient>()) {
    setObjectName(QStringLiteral("frmFTPFile"));
    setWindowTitle(ToQt(SFtpCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    grpHost = new QGroupBox(ToQt(SFtpHostGroup), this);
    grpHost->setObjectName(QStringLiteral("grpHost"));
    edHostName = Edit(grpHost, "edHostName");
    edPort = PortEdit(grpHost, "edPort");
    cbPassiveMode = new QCheckBox(ToQt(SFtpPassive), grpHost);
    cbPassiveMode->setObjectName(QStringLiteral("cbPassiveMode"));
    cbPassiveMode->setChecked(true);
    cbProxy = new QCheckBox(ToQt(SFtpUseProxy), grpHost);
    cbProxy->setObjectName(QStringLiteral("cbProxy"));
    auto* host = new QGridLayout(grpHost);
    host->addWidget(CaptionLabel(SFtpAddress, edHostName, grpHost), 0, 0);
    host->addWidget(edHostName, 0, 1);
    host->addWidget(CaptionLabel(SFtpPort, edPort, grpHost), 0, 2);
    host->addWidget(edPort, 0, 3);
    host->addWidget(cbPassiveMode, 1, 1);
    host->addWidget(cbProxy, 1, 2, 1, 2);

    grpProxy = new QGroupBox(ToQt(SFtpProxyGroup), this);
    grpProxy->setObjectName(QStringLiteral("grpProxy"));
    edProxyServer = Edit(grpProxy, "edProxyServer");
    edProxyPort = PortEdit(grpProxy, "edProxyPort");
    cbProxyType = new QComboBox(grpProxy);
    cbProxyType->setObjectName(QStringLiteral("cbProxyType"));
    for (std::string_view t : SFtpProxyTypes) {
        cbProxyType->addItem(ToQt(t));
    }
    cbProxyType->setCurrentIndex(0);
    edProxyUserName = Edit(grpProxy, "edProxyUserName");
    edProxyPassword = Edit(grpProxy, "edProxyPassword", true);
    auto* proxy = new QGridLayout(grpProxy);
    proxy->addWidget(CaptionLabel(SFtpProxyServer, edProxyServer, grpProxy), 0, 0);
    proxy->addWidget(edProxyServer, 0, 1);
    proxy->addWidget(CaptionLabel(SFtpPort, edProxyPort, grpProxy), 0, 2);
    proxy->addWidget(edProxyPort, 0, 3);
    proxy->addWidget(CaptionLabel(SFtpProxyType, cbProxyType, grpProxy), 1, 0);
    proxy->addWidget(cbProxyType, 1, 1);
    proxy->addWidget(CaptionLabel(SFtpUserName, edProxyUserName, grpProxy), 2, 0);
    proxy->addWidget(edProxyUserName, 2, 1);
    proxy->addWidget(CaptionLabel(SFtpPassword, edProxyPassword, grpProxy), 3, 0);
    proxy->addWidget(edProxyPassword, 3, 1);

    grpLogon = new QGroupBox(ToQt(SFtpLogonGroup), this);
    grpLogon->setObjectName(QStringLiteral("grpLogon"));
    edFtpUserName = Edit(grpLogon, "edFtpUserName");
    edFtpPassword = Edit(grpLogon, "edFtpPassword", true);
    auto* logon = new QFormLayout(grpLogon);
    logon->addRow(ToQt(SFtpUserName), edFtpUserName);
    logon->addRow(ToQt(SFtpPassword), edFtpPassword);

    grpFile = new QGroupBox(ToQt(SFtpFileGroup), this);
    grpFile->setObjectName(QStringLiteral("grpFile"));
    edSrcFilename = Edit(grpFile, "edSrcFilename");
    edSrcFilename->setReadOnly(true);
    edDestFilename = Edit(grpFile, "edDestFilename");
    auto* file = new QFormLayout(grpFile);
    file->addRow(ToQt(SFtpSource), edSrcFilename);
    file->addRow(ToQt(SFtpDestination), edDestFilename);

    btnSend = new QPushButton(ToQt(SFtpSend), this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Only Send reacts to Enter; Cancel and Abort do not become the default button when they get
    // the focus.
    btnCancel->setAutoDefault(false);
    btnAbort = new QPushButton(ToQt(SFtpAbort), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setAutoDefault(false);
    // Abort is enabled only while btnSendClick has a transfer running.
    btnAbort->setEnabled(false);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setVisible(false);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusBar->addWidget(StatusPanel, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSend);
    buttons->addWidget(btnAbort);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(grpHost);
    main->addWidget(grpProxy);
    main->addWidget(grpLogon);
    main->addWidget(grpFile);
    main->addWidget(ProgressBar);
    main->addLayout(buttons);
    main->addWidget(StatusBar);
    // The stated size is only a starting point; expandedTo keeps the dialog at least as large as
    // its layout needs.
    resize(QSize(417, 476).expandedTo(minimumSizeHint()));

    connect(cbProxy, &QCheckBox::toggled, this, [this] { cbProxyClick(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

    // The client reports through these callbacks. Progress drives the bar, the first line of each
    // server response goes to the status panel, and OnIdle runs the Qt event loop so clicks and
    // repaints are handled while the upload blocks inside btnSendClick.
    clFTP->OnProgress = [this](std::int64_t Done, std::int64_t Total) { clFTPProgress(Done, Total); };
    clFTP->OnReceiveResponse = [this](const std::vector<std::string>& Lines) { clFTPReceiveResponse(Lines); };
    clFTP->OnIdle = [] { QCoreApplication::processEvents(); };
}

TfrmFTPFile::~TfrmFTPFile() {
    // FormDestroy: the connection ends with the dialog.
    clFTP->Close();
}

// FormShow runs on every show, including the window being restored, so the source and destination
// fields are reset from SourcePath each time.
void TfrmFTPFile::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    FormShow();
    CenterOnMainForm(this);
}

void TfrmFTPFile::FormShow() {
    grpProxy->setEnabled(cbProxy->isChecked());
    // Reserves half the dialog's current width for the server's response text.
    StatusPanel->setMinimumWidth(width() / 2);
    edSrcFilename->setText(PathToQt(SourcePath));
    // The default destination is the name ExtractFileName gives for SourcePath, placed at the
    // server root.
    std::string dest = "/";
    dest += ExtractFileName(SourcePath);
    edDestFilename->setText(PathToQt(dest));
}

void TfrmFTPFile::reject() {
    // The dialog cannot be left while a transfer runs; Abort ends it first.
    if (!FSending) {
        TMyCustomForm::reject();
    }
}

// The proxy fields are editable only while Use Proxy is ticked; btnSendClick also ignores the
// proxy type when it is not.
void TfrmFTPFile::cbProxyClick() {
    grpProxy->setEnabled(cbProxy->isChecked());
}

// Works on a backslash form so only one separator is left to search for. "pub/x/a.zip" becomes
// "\pub\x\a.zip", which gives Name "a.zip" and Folder "/pub/x/". A missing leading separator is
// added, so an empty destination yields Folder "/" and an empty Name.
void TfrmFTPFile::SplitRemotePath(const std::string& Destination, std::string& Folder, std::string& Name) {
    std::string t = Destination;
    for (char& c : t) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (t.empty() || t.front() != '\\') {
        t.insert(t.begin(), '\\');
    }
    // The leading separator ensures that rfind always finds one, so last + 1 never wraps.
    const std::size_t last = t.rfind('\\');
    Name = t.substr(last + 1);
    Folder = t.substr(0, last + 1);
    for (char& c : Folder) {
        if (c == '\\') {
            c = '/';
        }
    }
}

// Rebuilds Folder one level at a time, each piece keeping its trailing slash. "/pub/x/" yields
// "/", "/pub/" and "/pub/x/", and MakeDir runs for the last two. The root alone is never created,
// and a Folder without a final slash still gets its last level.
void TfrmFTPFile::MakeRemoteFolders(const std::string& Folder) {
    if (Folder == "/") {
        return;
    }
    std::string joined;
    std::size_t start = 0;
    while (start < Folder.size()) {
        std::size_t end = Folder.find('/', start);
        end = end == std::string::npos ? Folder.size() : end + 1;
        joined += Folder.substr(start, end - start);
        start = end;
        if (joined != "/") {
            try {
                clFTP->MakeDir(joined);
            } catch (const EFtpError&) {
            }
        }
    }
}

void TfrmFTPFile::btnSendClick() {
    Guarded([this] {
        // A connection left from an earlier Send is closed, so the settings read below take effect
        // on a fresh Open.
        if (clFTP->Active()) {
            clFTP->Close();
        }
        // A false from BeforeSend closes the dialog unsent; reject works here because FSending is
        // still false.
        if (BeforeSend && !BeforeSend()) {
            reject();
            return;
        }
        // A missing source ends the click silently, with the connection closed.
        if (!FileExists(SourcePath)) {
            return;
        }
        TFtpClient& c = *clFTP;
        c.Port = edPort->value();
        c.Server = FromQt(edHostName->text().trimmed());
        c.UserName = FromQt(edFtpUserName->text());
        // Each password passes through one local string, which goes to WipeString as soon as the
        // client's field has taken it.
        std::string secret = FromQt(edFtpPassword->text());
        c.Password.Assign(secret);
        WipeString(secret);
        c.PassiveMode = cbPassiveMode->isChecked();
        c.Proxy.Server = FromQt(edProxyServer->text().trimmed());
        c.Proxy.Port = edProxyPort->value();
        c.Proxy.UserName = FromQt(edProxyUserName->text());
        secret = FromQt(edProxyPassword->text());
        c.Proxy.Password.Assign(secret);
        WipeString(secret);
        const int type = cbProxyType->currentIndex();
        // With Use Proxy unticked, or with a position outside the table, the client gets no proxy
        // at all, whatever the proxy fields hold.
        c.Proxy.Type = !cbProxy->isChecked() || type < 0 || type > 5 ? TFtpProxyType::None : ProxyTypes[type];
        c.Open();

        // The file is opened after the connection, so a failure here throws while the session is
        // already open.
        std::ifstream in(SourcePath, std::ios::binary);
        if (!in) {
            throw EFOpenError(Format("Cannot open file \"%s\".", {SourcePath}));
        }
        const std::int64_t size = FileSizeOf(SourcePath);
        // From here until restore runs, Cancel and Esc are refused and only Abort is live.
        FSending = true;
        FAborted = false;
        btnAbort->setEnabled(true);
        btnSend->setEnabled(false);
        btnCancel->setEnabled(false);
        ProgressBar->setRange(0, 100);
        ProgressBar->setValue(0);
        // Replaces the 0 to 100 range at once with this file's scaled maximum, before the bar
        // becomes visible.
        clFTPProgress(0, size);
        ProgressBar->setVisible(true);
        // Restores the idle state on every way out of this block: success, the return after an
        // abort, and any exception from the folder steps or Put. An exception then leaves the
        // lambda with the buttons usable again.
        struct TRestore {
            TfrmFTPFile& F;
            ~TRestore() {
                F.ProgressBar->setVisible(false);
                F.btnAbort->setEnabled(false);
                F.btnSend->setEnabled(true);
                F.btnCancel->setEnabled(true);
                F.FSending = false;
            }
        } restore{*this};
        std::string folder;
        std::string name;
        SplitRemotePath(PathFromQt(edDestFilename->text()), folder, name);
        RemotePath = folder;
        RemotePath += name;
        // Folders are made only when the remote file is absent; an existing file means its folder
        // already exists.
        if (!c.FileExists(RemotePath)) {
            MakeRemoteFolders(folder);
        }
        try {
            c.Put(in, size, RemotePath);
        } catch (const EFtpAborted&) {
            // What was sent before the abort does not stay on the server.
            try {
                c.Delete(RemotePath);
            } catch (const EFtpError&) {
            }
            // Failure is reported whether or not the partial file could be deleted.
            StatusPanel->setText(ToQt(SFtpFailure));
            return;
        }
        StatusPanel->setText(ToQt(SFtpSuccess));
    });
}

// Ignored outside a transfer. It can run during Put only because OnIdle keeps processing events.
void TfrmFTPFile::btnAbortClick() {
    if (FSending) {
        FAborted = true;
        clFTP->Abort();
    }
}

// Example: a 5,000,000,000-byte file needs scale 4, so the maximum is 1,250,000,000 and each step
// is 4 bytes. BytesDone is clamped to the total so the value never passes the maximum. An empty
// file gives a 0 to 0 range, which QProgressBar draws as a busy indicator.
void TfrmFTPFile::clFTPProgress(std::int64_t BytesDone, std::int64_t BytesTotal) {
    // The bar counts in steps that fit its int range, whatever the file's size.
    std::int64_t scale = 1;
    while (BytesTotal / scale > INT_MAX) {
        scale *= 2;
    }
    ProgressBar->setMaximum(static_cast<int>(BytesTotal / scale));
    ProgressBar->setValue(static_cast<int>(std::min(BytesDone, BytesTotal) / scale));
}

// Only the first line of a multi-line response is shown; an empty response leaves the previous
// text in place.
void TfrmFTPFile::clFTPReceiveResponse(const std::vector<std::string>& Lines) {
    if (!Lines.empty()) {
        StatusPanel->setText(ToQt(Lines.front()));
    }
}

} // namespace vesk
