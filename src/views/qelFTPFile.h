// The FTP Archive dialog: sends the archive file to an FTP server, optionally through an
// FTP proxy, making the remote folders that are missing. Nothing typed here is kept:
// every showing starts from the built-in values. The upload runs inside Send; the
// client keeps the message loop going meanwhile, which is what lets Abort be pressed.
#pragma once

#include "qelCustomForm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;

namespace vesk {

class TFtpClient;

class TfrmFTPFile : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmFTPFile(QWidget* Owner = nullptr);
    ~TfrmFTPFile() override;

    // The archive file; the caller sets it before showing the dialog.
    std::string SourcePath;
    // Asked at each Send before the file is read: false closes the dialog unsent (the
    // caller has said why).
    std::function<bool()> BeforeSend;
    // Folder and name of the last upload on the server.
    std::string RemotePath;

    QPushButton* btnSend = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAbort = nullptr;
    QGroupBox* grpHost = nullptr;
    QLineEdit* edHostName = nullptr;
    QSpinBox* edPort = nullptr;
    QCheckBox* cbPassiveMode = nullptr;
    QCheckBox* cbProxy = nullptr;
    QGroupBox* grpProxy = nullptr;
    QLineEdit* edProxyServer = nullptr;
    QSpinBox* edProxyPort = nullptr;
    QComboBox* cbProxyType = nullptr;
    QLineEdit* edProxyUserName = nullptr;
    QLineEdit* edProxyPassword = nullptr;
    QGroupBox* grpLogon = nullptr;
    QLineEdit* edFtpUserName = nullptr;
    QLineEdit* edFtpPassword = nullptr;
    QGroupBox* grpFile = nullptr;
    QLineEdit* edSrcFilename = nullptr;
    QLineEdit* edDestFilename = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;

    void FormShow();
    void cbProxyClick();
    void btnSendClick();
    void btnAbortClick();
    void clFTPProgress(std::int64_t BytesDone, std::int64_t BytesTotal);
    void clFTPReceiveResponse(const std::vector<std::string>& Lines);

    // The destination text as a remote folder (starting and ending with "/") and name;
    // backslashes count as "/".
    static void SplitRemotePath(const std::string& Destination, std::string& Folder, std::string& Name);
    // Makes every level of Folder on the server, the shorter first; levels that cannot
    // be made (most often because they exist) are passed over.
    void MakeRemoteFolders(const std::string& Folder);

    TFtpClient& Client() { return *clFTP; }
    bool Sending() const { return FSending; }

protected:
    void showEvent(QShowEvent* Event) override;
    void reject() override;

private:
    std::unique_ptr<TFtpClient> clFTP;
    bool FSending = false;
    bool FAborted = false;
};

} // namespace vesk
