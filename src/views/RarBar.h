// The ratio bar: a value between Min and Max shown as a three-dimensional glass column
// filled to a level, with the percentage written beside the level. The property dialogs
// set Progress to how much of the unpacked size an archive or item still takes.
#pragma once

#include "qelGlobal.h"

#include <QFont>
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace vesk {

// A colour as the platform keeps it (0x00BBGGRR) as Qt takes it.
QColor ColorOf(TColor Color);

// The fill level L (0..C) and the percentage P (not clamped) of a column of height H
// (C = H - 10 pixels of it fill), both rounded halves to even; 0 and 0 when H is 0 or
// Max equals Min.
void RarBarLevel(int Min, int Max, int Progress, int H, int& Level, int& Percent);

class TRarBar : public QWidget {
    Q_OBJECT

public:
    explicit TRarBar(QWidget* Parent = nullptr);

    TColor LineColor = 0xFFE0E0;
    TColor TopColor = 0xFF8080;
    TColor SideColor1 = 0xE06868;
    TColor SideColor2 = 0xFF8080;
    TColor EmptyColor1 = 0xC06868;
    TColor EmptyColor2 = 0xDF8080;
    TColor EmptyFrameColor1 = 0xA06868;
    TColor EmptyFrameColor2 = 0xBF8080;
    TColor BottomFrameColor = 0x64408C;
    TColor BottomColor = 0x7A408C;
    TColor FilledFrameColor = 0x8060A0;
    TColor FilledColor = 0xA060A0;
    TColor FilledSideColor1 = 0x823C96;
    TColor FilledSideColor2 = 0x8848C0;
    TColor Color; // background, the dialog face colour at creation

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Progress() const { return FProgress; }
    bool ShowPercentage() const { return FShowPercentage; }
    const QFont& Font() const { return FFont; }
    void SetMin(int Value);
    void SetMax(int Value);
    void SetProgress(int Value);
    void SetShowPercentage(bool Value);
    void SetFont(const QFont& Value);

    // The picture a paint puts on the control, at the control's size.
    QImage Render() const;
    // The text written beside the level ("45 %").
    QString PercentText() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int FMin = 0;
    int FMax = 100;
    int FProgress = 0;
    bool FShowPercentage = true;
    QFont FFont;
};

} // namespace vesk
