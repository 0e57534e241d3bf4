#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

static void initNorvelIcons()
{
    // The resources live in a static library: without this the linker drops them.
    Q_INIT_RESOURCE(icons);
}

namespace norvel::NorvelTheme {
namespace {
QPalette palette() { return QApplication::palette(); }

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}
} // namespace

QColor primary() { return QColor(108, 99, 255); }
QColor accent() { return QColor(255, 107, 157); }
QColor success() { return QColor(34, 197, 94); }
QColor warning() { return QColor(245, 158, 11); }
QColor error() { return QColor(239, 68, 68); }

bool isDark() { return palette().color(QPalette::Window).lightness() < 128; }

QColor bg() { return palette().color(QPalette::Window); }
QColor bgSoft() { return palette().color(QPalette::Base); }
QColor text() { return palette().color(QPalette::WindowText); }
// The secondary and tertiary label colours are the label colour at reduced
// opacity, slightly stronger on dark backgrounds so they stay readable.
QColor textSoft() { return withAlpha(text(), isDark() ? 0.55 : 0.50); }
QColor textMute() { return withAlpha(text(), isDark() ? 0.25 : 0.26); }
QColor border() { return withAlpha(text(), isDark() ? 0.15 : 0.10); }

namespace {
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor blend(const QColor &over, const QColor &under, double alpha)
{
    return QColor::fromRgbF(float(over.redF() * alpha + under.redF() * (1 - alpha)),
                            float(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}
} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &fg, const QColor &background, double minRatio)
{
    const QColor back = background.toRgb();
    const QColor start = blend(fg.toRgb(), back, fg.alphaF());
    if (contrastRatio(start, back) >= minRatio)
        return start;
    // Towards whichever end of the scale lies farther from the background.
    const QColor target = luminance(back) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 50; ++step) {
        const QColor candidate = blend(target, start, step * 0.02);
        if (contrastRatio(candidate, back) >= minRatio)
            return candidate;
    }
    return target;
}

QColor textSoftOn(const QColor &background) { return readableOn(textSoft(), background); }

QLinearGradient brandGradient(const QRectF &rect)
{
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0.0, primary());
    g.setColorAt(1.0, accent());
    return g;
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospacedFont(int pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QPixmap iconPixmap(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    static const bool initialised = (initNorvelIcons(), true);
    (void)initialised;
    const int px = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer.isValid())
        return QPixmap();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The SVGs are drawn in black; paint the wanted colour through their shape.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, px, px), color);
    p.end();
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

QIcon icon(const QString &name, const QColor &color, int logicalSize)
{
    QIcon result;
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pm = iconPixmap(name, color, logicalSize, dpr);
        if (!pm.isNull())
            result.addPixmap(pm);
    }
    return result;
}

} // namespace norvel::NorvelTheme
