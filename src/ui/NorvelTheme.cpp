#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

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
