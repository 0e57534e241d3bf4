#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QImage;
class QWidget;

namespace norvel::test {

// Writes a picture of the widget to the screens folder
// ($NORVEL_SCREENS_DIR, else "screens" beside the test program) as
// "<name>.png" and returns its path. The widget is shown first so its layout
// is complete; the picture is for a reviewer, never an assertion.
QString saveScreen(QWidget *widget, const QString &name);
// The same for a picture composed by the test (a whole screen, say).
QString saveImage(const QImage &image, const QString &name);

// WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);

// The lowest contrast between any label's text colour (blended over the
// background when it is see-through) and the background it is painted on,
// among the visible, enabled labels below root (whose text is not empty).
// The label and its background are named in *worst when given.
double lowestLabelContrast(QWidget *root, QString *worst = nullptr);

// A dark desktop theme for the length of a test.
class DarkPalette
{
public:
    DarkPalette();
    ~DarkPalette();
    DarkPalette(const DarkPalette &) = delete;
    DarkPalette &operator=(const DarkPalette &) = delete;

private:
    QPalette m_saved;
};

} // namespace norvel::test
