/*
 * Helpers for the screen tests: pictures of widgets go to a folder for a person to look at, and
 * label text contrast is measured against what is really painted beneath it. lowestLabelContrast
 * walks the labels below a root, asks renderedBackground for the majority colour under each, and
 * scores the pair with the theme's ratio. DarkPalette swaps the application palette for its own
 * lifetime and puts the saved one back when destroyed.
 */
#include "Screens.h"

#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>


namespace norvel::test {

namespace {

// The colour most pixels of the label's own area have once rendered: what the
// text really sits on, whatever ancestor painted it.
QColor renderedBackground(QLabel *label)
{
    // The whole window is grabbed, not the label, so backgrounds painted by ancestors, frames or
    // stylesheets are in the picture.
    QWidget *top = label->window();
    const QImage image = top->grab().toImage();
    const QRect area(label->mapTo(top, QPoint(0, 0)), label->size());
    QHash<QRgb, int> counts;
    // Every second pixel each way is sampled, a quarter of the area: a 10 by 6 label gives columns
    // 0, 2, 4, 6, 8 and rows 0, 2, 4, so 15 samples.
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            if (image.rect().contains(x, y))
                ++counts[image.pixel(x, y)];
    if (counts.isEmpty())
        return QColor(); // not on screen (scrolled out of view): nothing to judge
    QRgb best = 0;
    int most = -1;
    // Only a strictly greater count replaces the current pick, so on equal counts the colour the
    // hash yields first is kept.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

} // namespace

namespace {
QString screensPath(const QString &name)
{
    QString dir = qEnvironmentVariable("NORVEL_SCREENS_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}
} // namespace

QString saveScreen(QWidget *widget, const QString &name)
{
    // Showing, sizing and one event pass let layout and polish finish, so the grab records the
    // final geometry.
    widget->show();
    widget->adjustSize();
    QCoreApplication::processEvents();
    const QString path = screensPath(name);
    widget->grab().save(path);
    return path;
}

QString saveImage(const QImage &image, const QString &name)
{
    const QString path = screensPath(name);
    image.save(path);
    return path;
}

double contrastRatio(const QColor &a, const QColor &b) { return NorvelTheme::contrastRatio(a, b); }

double lowestLabelContrast(QWidget *root, QString *worst)
{
    // 21 is the highest ratio there is, black on white, so it is what comes back when no label
    // gets scored.
    double lowest = 21.0;
    const auto labels = root->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // A disabled control's text is exempt, as the contrast rules have it.
        if (!label->isVisibleTo(root) || !label->isEnabled() || label->text().trimmed().isEmpty() ||
            label->size().isEmpty())
            continue;
        QColor text = label->palette().color(label->foregroundRole());
        const QColor back = renderedBackground(label);
        // A label outside the grabbed window gives an invalid colour and is left out rather than
        // judged.
        if (!back.isValid())
            continue;
        // A see-through text colour shows as its blend with the background.
        const double a = text.alphaF();
        // Each channel is blended by alpha: white text at alpha 0.6 over black becomes 0.6 on
        // every channel.
        text = QColor::fromRgbF(float(text.redF() * a + back.redF() * (1 - a)),
                                float(text.greenF() * a + back.greenF() * (1 - a)),
                                float(text.blueF() * a + back.blueF() * (1 - a)));
        const double ratio = contrastRatio(text, back);
        if (ratio < lowest) {
            lowest = ratio;
            // Only a new minimum rewrites *worst, so it ends up naming the lowest label, and it
            // stays untouched when nothing scores below 21.
            if (worst)
                *worst = label->text() + QStringLiteral(" (") + text.name() + QStringLiteral(" on ")
                    + back.name() + QLatin1Char(')');
        }
    }
    return lowest;
}

DarkPalette::DarkPalette() : m_saved(QApplication::palette())
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x26, 0x26, 0x28));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x33, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3D));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Highlight, QColor(0x3D, 0x8B, 0xF2));
    QApplication::setPalette(dark);
}

// Restoring in the destructor ties the dark theme to the object's scope; copying is deleted so the
// saved palette is put back exactly once.
DarkPalette::~DarkPalette() { QApplication::setPalette(m_saved); }

} // namespace norvel::test
