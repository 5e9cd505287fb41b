// The editor of one track's information ("Track Information"): title and artist of the
// track, album and year of the disc.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;

namespace vesk {

class TTrackInfoForm : public QDialog {
    Q_OBJECT

public:
    explicit TTrackInfoForm(QWidget* Owner = nullptr);

    std::string Title() const;
    void SetTitle(const std::string& Value);
    std::string Artist() const;
    void SetArtist(const std::string& Value);
    std::string Album() const;
    void SetAlbum(const std::string& Value);
    // Written as decimal text; read as the trimmed text converted to a number, which
    // raises for a text that is no number.
    std::uint16_t Year() const;
    void SetYear(std::uint16_t Value);

    QLineEdit* edTitle = nullptr;
    QLineEdit* edArtist = nullptr;
    QLineEdit* edAlbum = nullptr;
    QLineEdit* edYear = nullptr;
};

} // namespace vesk
