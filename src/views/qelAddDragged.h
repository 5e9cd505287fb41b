// The dialog that asks how files dropped onto the ZIP view are added: method and
// level, action, encryption, signing, UTF-8 and 8.3 names, full paths, WAV and JPEG
// recompression and the attribute switches. It shares the method list, the option
// bits and the encryption and signing steps with the Add Files dialog; it has no file
// browser, no subfolder switch (dropped folders are always taken whole) and no split
// size.
#pragma once

#include "qelAddFiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmAddDragged : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmAddDragged(QWidget* Owner = nullptr);
    ~TfrmAddDragged() override;

    void SetSingleFile(bool Value);
    void SetDroppedText(const std::string& Text);
    void SetArchiveName(const std::string& Text);
    TZipArchiverVesk* Archiver = nullptr;

    std::uint8_t GetCompressionMethod() const;
    std::uint8_t GetCompressionLevel() const;
    int GetAction() const;
    bool GetUTF8() const;
    bool GetSignFiles() const;
    bool GetWavCompression() const;
    bool GetJpegCompression() const;
    bool GetShortFileNames() const;
    bool GetSaveFullPath() const;
    bool GetIncludeArchiveOnly() const;
    bool GetResetAttr() const;
    bool GetIncludeSysFiles() const;

    TAddFlags Flags = 0;
    TAddAttrFlags AttrFlags = 0;
    std::string Password;
    std::uint8_t EncryptionType = 0;
    TEncryptionMethod EncryptionMethod = emPKTraditional;
    bool EncryptFileNames = false;

    void FormShow();
    void btnAddClick();
    void cbActionChange();
    void cbCompMethodChange();
    void done(int Result) override;

    QLabel* lblFileDroppedCaption = nullptr;
    QLabel* lblFilesDroppedCaption = nullptr;
    QLabel* lblFileDropped = nullptr;
    QLabel* lblArchive = nullptr;
    QComboBox* cbCompMethod = nullptr;
    QComboBox* cbAction = nullptr;
    QCheckBox* cbEncrypt = nullptr;
    QCheckBox* cbSignFiles = nullptr;
    QCheckBox* cbUTF8 = nullptr;
    QCheckBox* cbShortFileNames = nullptr;
    QCheckBox* cbSaveFullPath = nullptr;
    QCheckBox* cbIncludeAttr = nullptr;
    QCheckBox* cbResetAttr = nullptr;
    QCheckBox* cbIncludeSysFiles = nullptr;
    QCheckBox* cbWavCompression = nullptr;
    QCheckBox* cbJPEGCompression = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TOptions OptionsSnapshot;
};

} // namespace vesk
