#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QPixmap>
#include <QRectF>
#include <QString>

// The program's named colours, its brand gradient, fonts and icons. Brand
// colours are fixed; the neutral ones are read from the application palette at
// every call, so widgets that ask while painting follow a light/dark switch
// without being rebuilt.
namespace norvel::NorvelTheme {

QColor primary(); // #6C63FF
QColor accent();  // #FF6B9D
QColor success(); // #22C55E
QColor warning(); // #F59E0B
QColor error();   // #EF4444

QColor bg();       // window background
QColor bgSoft();   // control (base) background
QColor text();     // primary label colour
QColor textSoft(); // secondary label colour
QColor textMute(); // tertiary label colour
// The lowest contrast of body text against its background (the usual bar).
inline constexpr double minimumTextContrast = 4.5;
// fg painted over the opaque background, then moved towards black (on a light
// background) or white (on a dark one) until it reaches minRatio against it.
// Always opaque. The theme's secondary and tertiary colours are the label
// colour at low opacity, and the brand colours are light: as text they need this.
QColor readableOn(const QColor &fg, const QColor &background, double minRatio = minimumTextContrast);
// The secondary label colour, readable on background.
QColor textSoftOn(const QColor &background);
// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
QColor border();   // separator colour

// True when the current palette is a dark one (Qt 6.4 has no colour-scheme hint).
bool isDark();

// From primary at the rectangle's top-left to accent at its bottom-right.
QLinearGradient brandGradient(const QRectF &rect);

// One point of the design is one logical pixel.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Our own monochrome SVG icons (":/icons/<name>.svg"), tinted.
QPixmap iconPixmap(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int logicalSize = 16);

} // namespace norvel::NorvelTheme
