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
// The secondary label colour as an opaque colour for text on background: at
// least 4.5:1 against it (the usual bar for body text), however light or dark
// the palette is.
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
