#include "coachui/CoachPanelStyle.h"

#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <cmath>

static void initCoachPanelIcons()
{
    // The resources live in a static library: without this the linker drops them.
    Q_INIT_RESOURCE(coachpanel);
}

namespace norvel::CoachPanelStyle {
namespace {

// A little above the 4.5:1 of the accessibility guidelines, so rounding in
// the rendered pixels never drops a text below it.
constexpr double minimumContrast = 4.6;

} // namespace

QColor readable(const QColor &fg, const QColor &bg) { return NorvelTheme::readableOn(fg, bg, minimumContrast); }

QColor panelBackground() { return NorvelTheme::bg().toRgb(); }
QColor rowBackground() { return NorvelTheme::bgSoft().toRgb(); }

QColor mute(const QColor &bg) { return readable(NorvelTheme::textMute(), bg); }
QColor secondary(const QColor &bg) { return readable(NorvelTheme::textSoft(), bg); }
QColor warningText(const QColor &bg) { return readable(NorvelTheme::warning(), bg); }

QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    widget->setPalette(pal);
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Transcripts, replies and error texts are shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    setTextColor(l, color);
    return l;
}

QLabel *wrappingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *l = label(text, font, color, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its width (the policy has to say so once it is replaced).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    return l;
}

QPixmap icon(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    static const bool initialised = (initCoachPanelIcons(), true);
    (void)initialised;
    const int px = qMax(1, qRound(logicalSize * devicePixelRatio));
    QSvgRenderer renderer(QStringLiteral(":/coachpanel/%1.svg").arg(name));
    if (!renderer.isValid())
        return QPixmap();
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The drawings are black; paint the wanted colour through their shape.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, px, px), color);
    p.end();
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

} // namespace norvel::CoachPanelStyle
