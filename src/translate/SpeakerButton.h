#pragma once

#include <QAbstractButton>

#include <functional>

namespace norvel {

// The small square button in a language pane's header that starts and stops
// reading the pane aloud. Active (its pane is being read): filled speaker on
// the brand gradient; otherwise an outlined one. The whole 22 x 22 square
// takes the click. Disabled: drawn at 40 % opacity and deaf to presses.
class SpeakerButton : public QAbstractButton
{
    Q_OBJECT
public:
    SpeakerButton(bool isActive, bool disabled, const QString &help, std::function<void()> action,
                  QWidget *parent = nullptr);

    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    bool disabled() const { return !isEnabled(); }
    void setDisabled(bool disabled);
    QString help() const { return toolTip(); }
    // The symbol shown now.
    QString symbolName() const;

    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_isActive;
    std::function<void()> m_action;
};

} // namespace norvel
