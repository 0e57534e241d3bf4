#pragma once

#include "coach/AgentState.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace norvel {

class AgentController;
class BubbleDragWatcher;
class HUDCaption;
class HUDIconButton;
class IdleWavePill;
class PulsingDots;
class WaveHistory;

// The coach bubble: a dark rounded shape with a soft shadow whose content
// follows the coach's overlay phase. Idle: a small wave (click to talk, hold
// for the hide menu). Listening: cancel, the level history, finish.
// Processing: pulsing dots. Speaking: the reply as a caption whose spoken part
// is bright (left click copies it, right click stops the reading). Dragging
// the bubble anywhere is reported to the window controller, which moves it.
//
// The drawn phase (shown) takes every later hudPhase except hidden, so a
// fading bubble keeps its last content. The view owns nothing long-lived.
class AgentHUDView : public QWidget
{
    Q_OBJECT
public:
    // The coach operations the bubble's controls call.
    struct Controls
    {
        std::function<void()> startFromHUD;
        std::function<void()> cancelListening;
        std::function<void(bool paste)> finishListening;
        std::function<void()> stopReading;

        // The operations of this controller, held weakly.
        static Controls of(AgentController *controller);
    };

    // The caption with its spoken part: the first bright UTF-16 code units.
    struct KaraokeText
    {
        QString text;
        qsizetype bright = 0;
    };

    AgentHUDView(AgentState *state, AgentController *controller, std::function<void()> onDragChanged,
                 std::function<void()> onDragEnded, std::function<void()> onLongPress, QWidget *parent = nullptr);
    AgentHUDView(AgentState *state, Controls controls, std::function<void()> onDragChanged,
                 std::function<void()> onDragEnded, std::function<void()> onLongPress, QWidget *parent = nullptr);
    ~AgentHUDView() override;

    // Replaces the three callbacks given to the window controller.
    void setCallbacks(std::function<void()> onDragChanged, std::function<void()> onDragEnded,
                      std::function<void()> onLongPress);

    AgentState::HUDPhase shown() const { return m_shown; }

    // The caption for a progress in UTF-16 code units: nothing bright at 0 or
    // below, or when the progress falls inside a character (a surrogate pair,
    // a letter with its combining marks, an emoji sequence); everything
    // bright at or beyond the end.
    static KaraokeText karaokeText(const QString &text, int progress);

    // The content now drawn (each null unless its phase is shown).
    IdleWavePill *idlePill() const { return m_pill; }
    HUDIconButton *cancelButton() const { return m_cancel; }
    HUDIconButton *finishButton() const { return m_finish; }
    WaveHistory *wave() const { return m_wave; }
    PulsingDots *dots() const { return m_dots; }
    HUDCaption *caption() const { return m_caption; }

    // Between the bubble's shape and the view's edge: room for the shadow.
    static constexpr int shadowMargin = 9;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void followPhase();
    void rebuildContent();
    void refresh();
    QWidget *makeListeningRow();

    QPointer<AgentState> m_state;
    Controls m_controls;
    std::function<void()> m_onDragChanged;
    std::function<void()> m_onDragEnded;
    std::function<void()> m_onLongPress;
    AgentState::HUDPhase m_shown = AgentState::HUDPhase::hidden();

    BubbleDragWatcher *m_drag = nullptr;
    QWidget *m_content = nullptr;
    IdleWavePill *m_pill = nullptr;
    HUDIconButton *m_cancel = nullptr;
    HUDIconButton *m_finish = nullptr;
    WaveHistory *m_wave = nullptr;
    PulsingDots *m_dots = nullptr;
    HUDCaption *m_caption = nullptr;
    QImage m_shadow; // rendered for the current size
};

} // namespace norvel
