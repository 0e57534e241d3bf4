/*
 * Turns the theme's text roles into opaque colours that stay readable on the popup's two surfaces,
 * and builds labels in them. Contrast work is passed on to NorvelTheme. The Ink and Surface layer
 * on top stores each widget's role and surface as dynamic properties, so recolor() can walk a
 * widget tree after a palette change and colour every marked widget again from the current theme.
 * Only widgets given a role through setInk or the role-taking label() take part; a widget given a
 * plain QColor keeps it.
 */
#include "translate/PopupStyle.h"

#include "translate/TextButton.h"
#include "ui/NorvelTheme.h"

#include <QLabel>
#include <QPalette>
#include <QVariant>

#include <cmath>

// Kept at global scope because Q_INIT_RESOURCE cannot be used inside a namespace; ensureIcons is
// its only caller here.
static void initTranslateIcons()
{
    // The resources live in a static library: without this the linker drops them.
    Q_INIT_RESOURCE(translate_icons);
}

namespace norvel::PopupStyle {
namespace {

// Darkened until white on it reaches the text contrast.
QColor darkenedForWhite(const QColor &c)
{
    // The target is 4.55, a 0.05 margin over minimumTextContrast.
    return NorvelTheme::readableOn(c, Qt::white, minimumTextContrast + 0.05);
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b) { return NorvelTheme::contrastRatio(a, b); }

QColor readableOn(const QColor &fg, const QColor &bg, double minRatio)
{
    return NorvelTheme::readableOn(fg, bg, minRatio);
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
    // A function-local static, so the resource is registered on the first call only, and C++ runs
    // that first initialisation once even with concurrent callers.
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

QColor color(Ink ink, Surface surface)
{
    // Any surface other than bgSoft falls back to the plain background.
    const QColor bg = surface == Surface::bgSoft ? NorvelTheme::bgSoft() : NorvelTheme::bg();
    switch (ink) {
    case Ink::text:
        return text(bg);
    case Ink::textSoft:
        return textSoft(bg);
    case Ink::textMute:
        return textMute(bg);
    case Ink::error:
        return error(bg);
    }
    // Reached only for a value outside the enum, such as an int read back from a property; that
    // ink is treated as text.
    return text(bg);
}

namespace {
constexpr const char *inkProperty = "norvelInk";
constexpr const char *surfaceProperty = "norvelInkSurface";

void applyInk(QWidget *widget, Ink ink, Surface surface)
{
    const QColor c = color(ink, surface);
    // TextButton keeps its own text colour, so it is set there rather than through the palette.
    if (auto *button = qobject_cast<TextButton *>(widget))
        button->setTextColor(c);
    else
        setTextColor(widget, c);
}
} // namespace

void setInk(QWidget *widget, Ink ink, Surface surface)
{
    // Stored as ints so that recolor() can read them back and rebuild the enums.
    widget->setProperty(inkProperty, int(ink));
    widget->setProperty(surfaceProperty, int(surface));
    applyInk(widget, ink, surface);
}

QLabel *label(const QString &text, int pixelSize, int weight, Ink ink, Surface surface, QWidget *parent)
{
    // The colour is applied here and again by setInk; the second call is the one that records the
    // role for recolor().
    QLabel *l = label(text, pixelSize, weight, color(ink, surface), parent);
    setInk(l, ink, surface);
    return l;
}

void recolor(QWidget *root)
{
    // findChildren searches recursively, so every descendant is checked; root is prepended because
    // it is not its own child.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        const QVariant ink = w->property(inkProperty);
        // A widget never given an ink has no such property and keeps its colour.
        if (ink.isValid())
            applyInk(w, Ink(ink.toInt()), Surface(w->property(surfaceProperty).toInt()));
    }
}

} // namespace norvel::PopupStyle
