#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

// Colours, fonts and icons of the coach panel. The theme's muted label colours
// are translucent and too faint to read on the popover, so every text colour
// here is made opaque against the background it sits on and darkened (or, on
// a dark palette, lightened) until it reaches a contrast of 4.5:1.
namespace norvel::CoachPanelStyle {

// fg painted over bg, then moved towards the label colour until it reads.
QColor readable(const QColor &fg, const QColor &bg);

// The panel's background (the popover's) and its rows' (the control background).
QColor panelBackground();
QColor rowBackground();

// Text colours on the panel background unless another is given.
QColor mute(const QColor &bg = panelBackground());
QColor secondary(const QColor &bg = panelBackground());
QColor warningText(const QColor &bg = panelBackground());

// The desktop's named colours: green, red, orange, and its accent (highlight).
QColor green();
QColor red();
QColor orange();
QColor accent();

// A plain-text label in the given font and colour.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
// A wrapping label: as many lines as its width needs.
QLabel *wrappingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
void setTextColor(QWidget *widget, const QColor &color);

// One of the panel's own icons (":/coachpanel/<name>.svg"), tinted.
QPixmap icon(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio = 1.0);

} // namespace norvel::CoachPanelStyle
