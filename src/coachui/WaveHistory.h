#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QWidget>

#include <memory>

class QVariantAnimation;

namespace norvel {

// The listening bubble's level meter: the last 28 microphone levels as bars,
// the newest at the right, scrolling left every 0.05 s. It samples only while
// it is shown, and starts again from silence each time it comes into view.
class WaveHistory : public QWidget
{
    Q_OBJECT
public:
    static constexpr int length = 28;
    static constexpr platform::Millis tickInterval{50};

    explicit WaveHistory(QWidget *parent = nullptr);
    ~WaveHistory() override;

    // The newest level, 0 to 1; taken at the next tick.
    void setLevel(float level) { m_level = level; }
    float level() const { return m_level; }
    const QList<float> &history() const { return m_history; }
    // A bar's height for a level: level × 20 + 3 points.
    static float barHeight(float level) { return level * 20.0f + 3.0f; }
    bool isTicking() const { return m_ticker && m_ticker->isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();

    float m_level = 0;
    QList<float> m_history;
    // The bars glide from the previous values to the new ones over one tick.
    QList<float> m_previous;
    qreal m_glide = 1;
    QVariantAnimation *m_animation = nullptr;
    std::unique_ptr<platform::Timer> m_ticker;
};

} // namespace norvel
