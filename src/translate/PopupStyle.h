#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

class QLabel;
class QWidget;

// Colours and small helpers the popup's views share. The theme's secondary
// and tertiary text colours are the label colour at low opacity, and the brand
// colours are light: as text they would be hard to read. Every text colour
// here is the theme's role made opaque on the background it sits on and, where
// needed, moved towards the label colour until it reaches 4.5:1 against that
// background, so what a user reads stays readable in light and dark palettes.
namespace norvel::PopupStyle {

// The lowest contrast ratio of text against its background.
inline constexpr double minimumTextContrast = 4.5;

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// fg painted over the opaque bg, then moved towards the label colour (or, for
// a brand colour, darker on light and lighter on dark backgrounds) until it
// reaches minRatio against bg. Always opaque.
QColor readableOn(const QColor &fg, const QColor &bg, double minRatio = minimumTextContrast);

// The theme's text roles, opaque and readable on bg.
QColor text(const QColor &bg);
QColor textSoft(const QColor &bg);
QColor textMute(const QColor &bg);
QColor error(const QColor &bg);

// The brand gradient behind white text: each stop darkened until white on it
// reaches the text contrast, so a label on any point of the fill is readable.
QLinearGradient textGradient(const QRectF &rect);
QColor textGradientStart();
QColor textGradientEnd();

// Our symbols (":/icons/<name>.svg") of this library, loaded once.
void ensureIcons();

// A plain-text label (outside text is never read as markup) in the font and
// colour given.
QLabel *label(const QString &text, int pixelSize, int weight, const QColor &color, QWidget *parent);
void setTextColor(QWidget *widget, const QColor &color);

// A text role and the surface it sits on. A widget coloured by role is
// coloured again by recolor() when the desktop switches between light and
// dark, so what was readable stays readable without a restart.
enum class Ink { text, textSoft, textMute, error };
enum class Surface { bg, bgSoft };
QColor color(Ink ink, Surface surface);
void setInk(QWidget *widget, Ink ink, Surface surface = Surface::bg);
QLabel *label(const QString &text, int pixelSize, int weight, Ink ink, Surface surface, QWidget *parent);
// Colours root and everything below it that was coloured by role afresh.
void recolor(QWidget *root);

} // namespace norvel::PopupStyle
