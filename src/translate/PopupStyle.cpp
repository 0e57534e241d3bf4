#include "translate/PopupStyle.h"

#include "ui/NorvelTheme.h"

#include <QLabel>
#include <QPalette>

#include <cmath>

static void initTranslateIcons()
{
    // The resources live in a static library: without this the linker drops them.
    Q_INIT_RESOURCE(translate_icons);
}

namespace norvel::PopupStyle {
namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QColor opaqueOver(const QColor &fg, const QColor &bg)
{
    return mix(bg.toRgb(), QColor::fromRgbF(fg.redF(), fg.greenF(), fg.blueF()), fg.alphaF());
}

// Darkened with black until white on it reaches the text contrast.
QColor darkenedForWhite(const QColor &c)
{
    QColor result = c;
    for (int step = 1; step <= 40 && contrastRatio(Qt::white, result) < minimumTextContrast + 0.05; ++step)
        result = mix(c, Qt::black, step * 0.025);
    return result;
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &fg, const QColor &bg, double minRatio)
{
    const QColor back = QColor::fromRgbF(bg.redF(), bg.greenF(), bg.blueF());
    const QColor start = opaqueOver(fg, back);
    if (contrastRatio(start, back) >= minRatio)
        return start;
    // Towards whichever end of the scale lies farther from the background.
    const QColor target = luminance(back) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 50; ++step) {
        const QColor candidate = mix(start, target, step * 0.02);
        if (contrastRatio(candidate, back) >= minRatio)
            return candidate;
    }
    return target;
}

QColor text(const QColor &bg) { return readableOn(NorvelTheme::text(), bg); }
// The secondary colour keeps a step above the tertiary one.
QColor textSoft(const QColor &bg) { return readableOn(NorvelTheme::textSoft(), bg, 6.0); }
QColor textMute(const QColor &bg) { return readableOn(NorvelTheme::textMute(), bg); }
QColor error(const QColor &bg) { return readableOn(NorvelTheme::error(), bg); }

QColor textGradientStart() { return darkenedForWhite(NorvelTheme::primary()); }
QColor textGradientEnd() { return darkenedForWhite(NorvelTheme::accent()); }

QLinearGradient textGradient(const QRectF &rect)
{
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0.0, textGradientStart());
    g.setColorAt(1.0, textGradientEnd());
    return g;
}

void ensureIcons()
{
    static const bool initialised = (initTranslateIcons(), true);
    (void)initialised;
}

QLabel *label(const QString &text, int pixelSize, int weight, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(NorvelTheme::font(pixelSize, QFont::Weight(weight)));
    setTextColor(l, color);
    return l;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    widget->setPalette(pal);
}

} // namespace norvel::PopupStyle
