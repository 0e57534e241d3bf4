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

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    bool m_warning = false;
};

} // namespace norvel
