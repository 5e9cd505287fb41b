/*
 * Draws the ratio bar off-screen and then paints that picture on the control. RarBarLevel turns
 * Min, Max and Progress into a pixel level and a percentage. Render outlines a prism 30 pixels
 * wide and flood-fills its top and faces. It then marks the bottom as empty or fills the column up
 * to the level, and writes the percentage beside it. Each setter only stores its value and asks
 * for a repaint.
 */
#include "RarBar.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <cmath>
#include <vector>

namespace vesk {

namespace {

// Replaces the 4-connected area of the colour found at (X, Y) with Fill, as the
// platform's flood fill of a surface does.
void FloodFill(QImage& Image, int X, int Y, const QColor& Fill) {
    if (!Image.rect().contains(X, Y)) {
        return;
    }
    const QRgb target = Image.pixel(X, Y);
    const QRgb with = Fill.rgb();
    // Filling a colour with itself would push the same pixels again and again, since none would
    // ever stop matching the target.
    if (target == with) {
        return;
    }
    std::vector<QPoint> stack{{X, Y}};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        // A point can be pushed twice before its row is filled; once filled it no longer matches
        // and is skipped.
        if (!Image.rect().contains(p) || Image.pixel(p) != target) {
            continue;
        }
        // Run along the row, then look above and below it.
        int left = p.x();
        while (left > 0 && Image.pixel(left - 1, p.y()) == target) {
            --left;
        }
        int right = p.x();
        while (right + 1 < Image.width() && Image.pixel(right + 1, p.y()) == target) {
            ++right;
        }
        // Each pixel of the run is filled, and any matching pixel above or below is pushed as a
        // new seed. For example, a 3x3 block seeded at its centre fills the middle row and pushes
        // three points above and three below; one of each then fills its whole row.
        for (int x = left; x <= right; ++x) {
            Image.setPixel(x, p.y(), with);
            if (p.y() > 0 && Image.pixel(x, p.y() - 1) == target) {
                stack.emplace_back(x, p.y() - 1);
            }
            if (p.y() + 1 < Image.height() && Image.pixel(x, p.y() + 1) == target) {
                stack.emplace_back(x, p.y() + 1);
            }
        }
    }
}

} // namespace

QColor ColorOf(TColor Color) {
    // The low byte is red, the next green, the third blue: 0x00FF00 gives green 255, red and blue
    // 0.
    const auto c = static_cast<std::uint32_t>(Color);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

void RarBarLevel(int Min, int Max, int Progress, int H, int& Level, int& Percent) {
    Level = 0;
    Percent = 0;
    const int c = H - 10;
    if (H == 0 || Max == Min) {
        return;
    }
    // The level is the share (Progress - Min) / (Max - Min) of c pixels, and the percentage is
    // that share of 100: Min 0, Max 200, Progress 50 and c 100 give Level 25 and Percent 25.
    const double x = static_cast<double>(Progress - Min) / (static_cast<double>(Max - Min) / c);
    Level = static_cast<int>(std::nearbyint(x));
    Percent = static_cast<int>(std::nearbyint(x / (static_cast<double>(c) / 100)));
    // Only the level is clamped, so a Progress above Max draws a full column while the text reads
    // more than 100 %.
    Level = std::clamp(Level, 0, std::max(c, 0));
}

TRarBar::TRarBar(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("RarBar"));
    Color = 0;
    const QColor face = palette().color(QPalette::Button);
    // Packs the face colour the way ColorOf unpacks it, with red in the low byte.
    Color = static_cast<TColor>(face.red() | (face.green() << 8) | (face.blue() << 16));
    FFont = font();
    FFont.setBold(true);
    resize(60, 180);
}

void TRarBar::SetMin(int Value) {
    FMin = Value;
    update();
}

void TRarBar::SetMax(int Value) {
    FMax = Value;
    update();
}

void TRarBar::SetProgress(int Value) {
    FProgress = Value;
    update();
}

void TRarBar::SetShowPercentage(bool Value) {
    FShowPercentage = Value;
    update();
}

void TRarBar::SetFont(const QFont& Value) {
    FFont = Value;
    update();
}

QString TRarBar::PercentText() const {
    int level = 0;
    int percent = 0;
    // Same column height as Render, so this text matches the one drawn.
    RarBarLevel(FMin, FMax, FProgress, height() - 10, level, percent);
    return QString::number(percent) + QStringLiteral(" %");
}

QImage TRarBar::Render() const {
    const int x0 = 0;
    // Five pixels are kept above and below the column.
    const int y0 = 5;
    const int h = height() - 10;
    int level = 0;
    int percent = 0;
    RarBarLevel(FMin, FMax, FProgress, h, level, percent);
    auto b = [&](int D) { return y0 + h - D; };

    // At least 1 by 1, so a control that has no size yet still gets a picture.
    QImage image(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
    image.fill(ColorOf(Color));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto line = [&](TColor C, QPoint From, QPoint To) {
        painter.setPen(QPen(ColorOf(C), 1, Qt::SolidLine));
        painter.drawLine(From, To);
    };
    auto outline = [&] {
        painter.setPen(QPen(ColorOf(LineColor), 1, Qt::SolidLine));
        const QPoint top[] = {{x0, y0 + 5}, {x0 + 15, y0},    {x0 + 30, y0 + 5}, {x0 + 15, y0 + 10},
                              {x0, y0 + 5}, {x0, y0 + h - 5}, {x0 + 15, y0 + h}, {x0 + 15, y0 + 10}};
        painter.drawPolyline(top, 8);
        const QPoint right[] = {{x0 + 15, y0 + h}, {x0 + 30, y0 + h - 5}, {x0 + 30, y0 + 5}};
        painter.drawPolyline(right, 3);
    };
    // Flood fills work on the picture, so what was painted so far goes there first.
    auto fill = [&](int X, int Y, TColor C) {
        painter.end();
        FloodFill(image, X, Y, ColorOf(C));
        // begin resets the painter's state, so the render hint is set again.
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
    };

    // The outline must be complete first, because the fills stop at its pixels.
    outline();
    fill(x0 + 7, y0 + 5, TopColor);
    fill(x0 + 1, y0 + 6, SideColor1);
    fill(x0 + 29, y0 + 6, SideColor2);
    // An empty column gets its bottom in the empty colours. Each fill there is made only if its
    // point lies inside the picture, which can be very short, and still has the side colour.
    if (level < 1) {
        line(EmptyFrameColor1, {x0, b(5)}, {x0 + 15, b(5) - 5});
        line(EmptyFrameColor2, {x0 + 15, b(5) - 5}, {x0 + 30, b(5)});
        outline();
        if (image.rect().contains(x0 + 7, b(5)) && image.pixel(x0 + 7, b(5)) == ColorOf(SideColor1).rgb()) {
            fill(x0 + 7, b(5), EmptyColor1);
        }
        if (image.rect().contains(x0 + 22, b(5)) && image.pixel(x0 + 22, b(5)) == ColorOf(SideColor2).rgb()) {
            fill(x0 + 22, b(5), EmptyColor2);
        }
    } else {
        line(BottomFrameColor, {x0, b(5)}, {x0 + 15, b(5) - 5});
        line(BottomFrameColor, {x0 + 15, b(5) - 5}, {x0 + 30, b(5)});
        if (image.pixel(x0 + 7, b(5)) == ColorOf(SideColor1).rgb()) {
            fill(x0 + 7, b(5), BottomColor);
        }
        if (image.pixel(x0 + 22, b(5)) == ColorOf(SideColor2).rgb()) {
            fill(x0 + 22, b(5), BottomColor);
        }
        painter.setPen(QPen(ColorOf(FilledFrameColor), 1, Qt::SolidLine));
        painter.setBrush(ColorOf(FilledColor));
        // The top of the filled part is a rhombus 10 pixels tall whose lowest point is at the
        // level.
        const QPoint level4[] = {
            {x0 + 15, b(level)}, {x0, b(level) - 5}, {x0 + 15, b(level) - 10}, {x0 + 30, b(level) - 5}};
        painter.drawPolygon(level4, 4);
        painter.setBrush(Qt::NoBrush);
        // The seeds lie halfway up the filled part, so the fills cover the faces between the
        // bottom and the level.
        const int mid = b(level / 2) - 5;
        if (image.rect().contains(x0 + 1, mid) && image.pixel(x0 + 1, mid) == ColorOf(SideColor1).rgb()) {
            fill(x0 + 1, mid, FilledSideColor1);
        }
        if (image.rect().contains(x0 + 29, mid) && image.pixel(x0 + 29, mid) == ColorOf(SideColor2).rgb()) {
            fill(x0 + 29, mid, FilledSideColor2);
        }
        // Drawn again over the fills so the edges stay visible.
        outline();
    }
    if (FShowPercentage) {
        painter.setFont(FFont);
        painter.setPen(QColor(0x80, 0x00, 0x80)); // purple
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(ColorOf(Color));
        const QString text = QString::number(percent) + QStringLiteral(" %");
        const QFontMetrics metrics(FFont);
        // The text sits right of the column with its bottom at the level, on the background
        // colour.
        const int top = y0 + h - level - metrics.height();
        painter.drawText(QPoint(x0 + 33, top + metrics.ascent()), text);
    }
    painter.end();
    return image;
}

void TRarBar::paintEvent(QPaintEvent* /*Event*/) {
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
}

} // namespace vesk
