#pragma once

#include <QLabel>

namespace norvel {

// An explanatory note of the preferences form: 11-pixel plain text in the
// secondary colour (or the error colour for a warning), wrapped onto as many
// lines as it needs and never cut.
class SettingsNote : public QLabel
{
    Q_OBJECT
public:
    explicit SettingsNote(const QString &text = QString(), QWidget *parent = nullptr);

    void setWarning(bool warning);
    bool isWarning() const { return m_warning; }

    // fg made opaque and readable on both surfaces of the form (the window
    // and its groups); the theme's secondary colour is see-through.
    static QColor readable(const QColor &fg);
    static QColor secondaryColor();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    bool m_warning = false;
};

} // namespace norvel
