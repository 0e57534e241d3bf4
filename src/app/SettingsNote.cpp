#include "app/SettingsNote.h"

#include "ui/NorvelTheme.h"

#include <QEvent>

namespace norvel {

SettingsNote::SettingsNote(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // Notes may carry outside text (error descriptions): never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(NorvelTheme::font(11));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setText(text);
    applyColor();
}

void SettingsNote::setWarning(bool warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    applyColor();
}

void SettingsNote::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A light/dark switch changes the secondary colour. A label inside a
    // window hears of it as a change of its own palette.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        applyColor();
}

void SettingsNote::applyColor()
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, readable(m_warning ? NorvelTheme::error() : NorvelTheme::textSoft()));
    setPalette(pal);
}

QColor SettingsNote::readable(const QColor &fg)
{
    return NorvelTheme::readableOn(NorvelTheme::readableOn(fg, NorvelTheme::bg()), NorvelTheme::bgSoft());
}

QColor SettingsNote::secondaryColor()
{
    return readable(NorvelTheme::textSoft());
}

} // namespace norvel
