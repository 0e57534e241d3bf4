#include "ui/KeyCapLabel.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

using namespace norvel;

namespace {

QPalette paletteWith(QColor window, QColor base, QColor text)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::WindowText, text);
    return p;
}

class PaletteScope
{
public:
    PaletteScope() : m_saved(QApplication::palette()) {}
    ~PaletteScope() { QApplication::setPalette(m_saved); }

private:
    QPalette m_saved;
};

} // namespace

TEST(NorvelThemeTest, BrandColoursAreExact)
{
    const struct
    {
        QColor colour;
        QRgb rgb;
    } table[] = {
        {NorvelTheme::primary(), 0xFF6C63FF}, {NorvelTheme::accent(), 0xFFFF6B9D}, {NorvelTheme::success(), 0xFF22C55E},
        {NorvelTheme::warning(), 0xFFF59E0B}, {NorvelTheme::error(), 0xFFEF4444},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.colour.rgba(), row.rgb) << row.colour.name().toStdString();
}

TEST(NorvelThemeTest, SystemColoursFollowAPaletteSwitchBrandColoursDoNot)
{
    PaletteScope scope;
    QApplication::setPalette(paletteWith(QColor(246, 246, 246), Qt::white, Qt::black));
    EXPECT_FALSE(NorvelTheme::isDark());
    const QColor lightBg = NorvelTheme::bg(), lightSoft = NorvelTheme::bgSoft(), lightText = NorvelTheme::text();
    const QColor lightMute = NorvelTheme::textMute(), lightBorder = NorvelTheme::border();
    const QColor primary = NorvelTheme::primary();

    QApplication::setPalette(paletteWith(QColor(40, 40, 40), QColor(30, 30, 30), QColor(235, 235, 235)));
    EXPECT_TRUE(NorvelTheme::isDark());
    EXPECT_NE(NorvelTheme::bg(), lightBg);
    EXPECT_NE(NorvelTheme::bgSoft(), lightSoft);
    EXPECT_NE(NorvelTheme::text(), lightText);
    EXPECT_NE(NorvelTheme::textMute(), lightMute);
    EXPECT_NE(NorvelTheme::border(), lightBorder);
    EXPECT_EQ(NorvelTheme::primary(), primary);
    // The secondary colours stay weaker than the label colour.
    EXPECT_LT(NorvelTheme::textSoft().alphaF(), 1.0);
    EXPECT_LT(NorvelTheme::textMute().alphaF(), NorvelTheme::textSoft().alphaF());
}

TEST(NorvelThemeTest, SecondaryTextIsReadableOnAnyPalette)
{
    PaletteScope scope;
    const struct
    {
        QColor window;
        QColor text;
    } table[] = {
        {QColor(0xEF, 0xEF, 0xEF), Qt::black},            // the usual light palette
        {Qt::white, QColor(0x33, 0x33, 0x33)},            // soft dark text
        {QColor(0x35, 0x35, 0x35), Qt::white},            // a dark palette
        {QColor(40, 40, 40), QColor(235, 235, 235)},
        {QColor(0x80, 0x80, 0x80), Qt::black},            // mid grey: only full text is enough
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.window.name().toStdString());
        QApplication::setPalette(paletteWith(row.window, row.window, row.text));
        const QColor soft = NorvelTheme::textSoftOn(NorvelTheme::bg());
        EXPECT_EQ(soft.alpha(), 255);
        const double wanted = std::min(4.5, NorvelTheme::contrastRatio(row.text, row.window));
        EXPECT_GE(NorvelTheme::contrastRatio(soft, row.window), wanted - 0.01);
        // Still softer than the label colour where the palette leaves room.
        if (NorvelTheme::contrastRatio(row.text, row.window) > 6) {
            EXPECT_NE(soft.rgb(), row.text.rgb());
        }
    }
    // The measure itself: black on white is 21:1, #BBB on #EFEFEF about 1.7:1.
    EXPECT_NEAR(NorvelTheme::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(NorvelTheme::contrastRatio(QColor(0xBB, 0xBB, 0xBB), QColor(0xEF, 0xEF, 0xEF)), 1.7, 0.05);
}

TEST(NorvelThemeTest, OpenWidgetRepaintsInTheNewPaletteWithoutRebuild)
{
    PaletteScope scope;
    QApplication::setPalette(paletteWith(QColor(246, 246, 246), Qt::white, Qt::black));
    KeyCapLabel cap(QStringLiteral("Alt+Super+T"));
    cap.resize(cap.sizeHint());
    const QImage light = cap.grab().toImage();
    QApplication::setPalette(paletteWith(QColor(40, 40, 40), QColor(30, 30, 30), QColor(235, 235, 235)));
    const QImage dark = cap.grab().toImage();
    const QPoint inside(light.width() / 2, 1);
    EXPECT_GT(QColor(light.pixel(inside)).lightness(), 200);
    EXPECT_LT(QColor(dark.pixel(inside)).lightness(), 80);
}

TEST(NorvelThemeTest, GradientRunsCornerToCorner)
{
    const QRectF r(10, 20, 100, 50);
    const QLinearGradient g = NorvelTheme::brandGradient(r);
    EXPECT_EQ(g.start(), r.topLeft());
    EXPECT_EQ(g.finalStop(), r.bottomRight());
    ASSERT_EQ(g.stops().size(), 2);
    EXPECT_EQ(g.stops().first().second, NorvelTheme::primary());
    EXPECT_EQ(g.stops().last().second, NorvelTheme::accent());
}

TEST(NorvelThemeTest, OwnIconsLoadAndTakeTheirColour)
{
    for (const char *name : {"sparkle", "sparkles", "books", "gear", "download", "signout", "power"}) {
        const QImage img = NorvelTheme::iconPixmap(QString::fromLatin1(name), Qt::red, 16).toImage();
        ASSERT_FALSE(img.isNull()) << name;
        bool painted = false;
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x) {
                const QColor c = img.pixelColor(x, y);
                painted = c.alpha() > 200 && c.red() > 200 && c.green() < 40;
            }
        EXPECT_TRUE(painted) << name;
    }
    EXPECT_TRUE(NorvelTheme::iconPixmap(QStringLiteral("no-such-icon"), Qt::red, 16).isNull());
}
