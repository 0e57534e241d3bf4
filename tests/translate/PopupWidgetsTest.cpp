/*
 * Tests the popup's small widgets. FlowLayout is checked both through its pure arrange function
 * and as a Qt layout over real widgets. ChipButton is checked for its selected look and tap
 * callback, SpeakerButton for its size, symbol, click area and faded disabled state. PopupStyle's
 * text colours are checked for contrast on the theme backgrounds under a light and a dark palette.
 * Every layout check uses a spacing of 6.
 */
#include "translate/ChipButton.h"
#include "translate/FlowLayout.h"
#include "translate/PopupStyle.h"
#include "translate/SpeakerButton.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

using namespace norvel;

namespace {

// An infinite width tells arrange that there is no limit, so every child stays on one row.
constexpr double open = std::numeric_limits<double>::infinity();

// A fixed-size child for the layout.
class Block : public QWidget
{
public:
    // A widget with a fixed sizeHint, so that the layout's arithmetic can be checked exactly.
    Block(int w, int h, QWidget *parent) : QWidget(parent), m_size(w, h) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

// Wraps the third: 50+6+60=116 fits in 120, but adding 6+70 gives 192, so the third child moves to
// y=24+6=30. The size is the widest row, 116, by 30+24=54. Exact fit: 50+6+64=120 stays on one
// row, while 121 wraps. Mixed heights: the row is as tall as its tallest child (32), so the next
// row starts at 38 and the size is 38+10=48 high.
TEST(FlowLayoutTest, ArrangesRowsAsTheTableSays)
{
    const struct
    {
        const char *name;
        std::vector<QSizeF> sizes;
        double width;
        std::vector<QPointF> origins;
        QSizeF size;
    } table[] = {
        {"wraps the third", {{50, 24}, {60, 24}, {70, 24}}, 120, {{0, 0}, {56, 0}, {0, 30}}, {116, 54}},
        {"open width: one row", {{50, 24}, {60, 24}, {70, 24}}, open, {{0, 0}, {56, 0}, {122, 0}}, {192, 24}},
        {"first child wider than the row", {{200, 24}, {30, 24}}, 120, {{0, 0}, {0, 30}}, {200, 54}},
        {"exact fit stays", {{50, 24}, {64, 24}}, 120, {{0, 0}, {56, 0}}, {120, 24}},
        {"one past the fit wraps", {{50, 24}, {65, 24}}, 120, {{0, 0}, {0, 30}}, {65, 54}},
        {"mixed heights: top-aligned, next row below the tallest",
         {{40, 20}, {40, 32}, {100, 10}},
         100,
         {{0, 0}, {46, 0}, {0, 38}},
         {100, 48}},
        {"no children", {}, 120, {}, {0, 0}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const auto a = FlowLayout::arrange(row.sizes, row.width, 6);
        ASSERT_EQ(a.frames.size(), row.origins.size());
        for (size_t i = 0; i < a.frames.size(); ++i) {
            // A frame keeps its child's size even when the child is wider than the row. The
            // 200-wide child reports a size 200 wide.
            EXPECT_EQ(a.frames[i].topLeft(), row.origins[i]) << i;
            EXPECT_EQ(a.frames[i].size(), row.sizes[i]) << i; // never narrowed
        }
        EXPECT_EQ(a.size, row.size);
    }
}

// heightForWidth(120) agrees with the table's 54. sizeHint is the single row with no limit, 192 by
// 24. setGeometry shifts every frame by the rect's corner (10, 20): the second block starts at
// 10+56=66, and the third at 20+30=50.
TEST(FlowLayoutTest, PlacesWidgetsInOrderAtTheirIdealSize)
{
    QWidget container;
    auto *flow = new FlowLayout(6, &container);
    std::vector<Block *> blocks;
    for (int w : {50, 60, 70}) {
        blocks.push_back(new Block(w, 24, &container));
        flow->addWidget(blocks.back());
    }
    EXPECT_EQ(flow->heightForWidth(120), 54);
    EXPECT_EQ(flow->sizeHint(), QSize(192, 24));
    EXPECT_EQ(flow->sizeThatFits(120.0), QSizeF(116, 54));
    flow->setGeometry(QRect(10, 20, 120, 54));
    EXPECT_EQ(blocks[0]->geometry(), QRect(10, 20, 50, 24));
    EXPECT_EQ(blocks[1]->geometry(), QRect(66, 20, 60, 24));
    EXPECT_EQ(blocks[2]->geometry(), QRect(10, 50, 70, 24));
}

// Unlike Block, a chip wider than the row is narrowed to the row and grows taller instead. right()
// at most 199 means it ends inside the 200 width, since QRect's right is left+width-1. The chip
// still starts below the small chip plus the spacing of 6.
TEST(FlowLayoutTest, AChipWiderThanTheRowWrapsItsTextInsteadOfRunningPastTheEdge)
{
    QWidget container;
    auto *flow = new FlowLayout(6, &container);
    auto *small = new ChipButton(QStringLiteral("run"), false, {}, &container);
    auto *wide = new ChipButton(QString(64, QLatin1Char('W')), false, {}, &container);
    flow->addWidget(small);
    flow->addWidget(wide);
    ASSERT_GT(wide->sizeHint().width(), 200);
    container.resize(200, flow->heightForWidth(200));
    flow->setGeometry(QRect(0, 0, 200, flow->heightForWidth(200)));
    EXPECT_EQ(small->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(wide->geometry().left(), 0);
    EXPECT_LE(wide->geometry().right(), 199);
    // Taller than one line: the label wraps inside the pill.
    EXPECT_GT(wide->height(), wide->sizeHint().height());
    EXPECT_GE(wide->geometry().top(), small->geometry().bottom() + 1 + 6);
}

// Selection changes the label colour and the pixels but not sizeHint, so selecting a chip never
// reflows the flow. A click calls onTap once without toggling the chip itself.
TEST(ChipButtonTest, ToggledLookKeepsItsSizeAndAPressCallsOnTapOnce)
{
    int taps = 0;
    ChipButton chip(QStringLiteral("out-of-date"), false, [&] { ++taps; });
    chip.resize(chip.sizeHint());
    const QSize unselected = chip.sizeHint();
    const QImage outlined = chip.grab().toImage();
    EXPECT_EQ(chip.labelColor(), PopupStyle::text(NorvelTheme::bg()));
    chip.setSelected(true);
    EXPECT_EQ(chip.sizeHint(), unselected);
    EXPECT_EQ(chip.labelColor(), QColor(Qt::white));
    EXPECT_NE(chip.grab().toImage(), outlined);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(chip.label(), QStringLiteral("out-of-date"));
    EXPECT_TRUE(chip.selected()); // the chip only reports; its owner decides
    EXPECT_TRUE(chip.toolTip().isEmpty());
}

// Each button is 22 by 22. The click lands at (2, 2), a corner away from the symbol. A disabled
// button ignores it, which gives zero presses.
TEST(SpeakerButtonTest, LooksAndReactsByItsFields)
{
    const struct
    {
        bool active;
        bool disabled;
        const char *symbol;
        int presses;
    } table[] = {
        {false, false, "speaker.wave.2", 1},
        {true, false, "speaker.wave.2.fill", 1},
        {false, true, "speaker.wave.2", 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.symbol);
        int presses = 0;
        SpeakerButton button(row.active, row.disabled, QStringLiteral("Metni İngilizce sesli oku"), [&] { ++presses; });
        EXPECT_EQ(button.size(), QSize(22, 22));
        EXPECT_EQ(button.symbolName(), QLatin1String(row.symbol));
        EXPECT_EQ(button.help(), QStringLiteral("Metni İngilizce sesli oku"));
        // A corner of the square takes the click too, not only the symbol.
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_EQ(presses, row.presses);
    }
}

TEST(SpeakerButtonTest, DisabledIsDrawnFaded)
{
    SpeakerButton enabled(false, false, QString(), {});
    SpeakerButton disabled(false, true, QString(), {});
    const QImage a = enabled.grab().toImage(), b = disabled.grab().toImage();
    // The symbol's darkest pixel is lighter at 40 % opacity.
    auto darkest = [](const QImage &img) {
        int v = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                v = std::min(v, qGray(img.pixel(x, y)));
        return v;
    };
    EXPECT_GT(darkest(b), darkest(a) + 40);
}

// Every foreground role must be fully opaque and reach a 4.5 contrast ratio on both theme
// backgrounds, under both palettes. An alpha below 255 would leave the ratio dependent on what
// lies underneath.
TEST(PopupStyleTest, TextColoursReachTheContrastOnLightAndDarkPalettes)
{
    const QPalette saved = QApplication::palette();
    const struct
    {
        QColor window, base, text;
    } palettes[] = {{QColor(246, 246, 246), Qt::white, Qt::black},
                    {QColor(40, 40, 40), QColor(30, 30, 30), QColor(235, 235, 235)}};
    for (const auto &row : palettes) {
        QPalette p;
        p.setColor(QPalette::Window, row.window);
        p.setColor(QPalette::Base, row.base);
        p.setColor(QPalette::WindowText, row.text);
        QApplication::setPalette(p);
        for (const QColor &bg : {NorvelTheme::bg(), NorvelTheme::bgSoft()}) {
            for (const QColor &fg : {PopupStyle::text(bg), PopupStyle::textSoft(bg), PopupStyle::textMute(bg),
                                     PopupStyle::error(bg)}) {
                EXPECT_EQ(fg.alpha(), 255);
                EXPECT_GE(PopupStyle::contrastRatio(fg, bg), 4.5) << fg.name().toStdString() << " on "
                                                                 << bg.name().toStdString();
            }
        }
        // The roles stay apart: muted is not the label colour itself.
        EXPECT_NE(PopupStyle::textMute(NorvelTheme::bg()), PopupStyle::text(NorvelTheme::bg()));
    }
    // Restores the application palette, so later tests do not run under the dark one.
    QApplication::setPalette(saved);
    // The gradient's end colours must themselves carry white text at 4.5 or more.
    for (const QColor &stop : {PopupStyle::textGradientStart(), PopupStyle::textGradientEnd()})
        EXPECT_GE(PopupStyle::contrastRatio(Qt::white, stop), 4.5) << stop.name().toStdString();
}
