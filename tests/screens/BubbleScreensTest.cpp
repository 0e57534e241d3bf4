#include "coachui/AgentHUDView.h"
#include "coachui/HUDCaption.h"
#include "coachui/WaveHistory.h"

#include "coach/AgentState.h"

#include "Screens.h"
#include "support/ManualClock.h"

#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace norvel;
using namespace norvel::test;
using Phase = AgentState::HUDPhase;

namespace {

// The bubble of each phase on a light backdrop, so its shadow shows.
TEST(BubbleScreens, EachPhase)
{
    ManualClock clock;
    AgentState state;
    const QString reply = QStringLiteral("Great job! You could also say “I have been working on it since Monday”, "
                                         "which sounds more natural here.");
    const struct {
        const char *name;
        Phase phase;
    } phases[] = {
        {"bubble-idle", Phase::idle()},
        {"bubble-listening", Phase::listening()},
        {"bubble-processing", Phase::processing()},
        {"bubble-speaking", Phase::speaking(reply)},
    };
    for (const auto &p : phases) {
        SCOPED_TRACE(p.name);
        QWidget backdrop;
        backdrop.setAutoFillBackground(true);
        QPalette palette = backdrop.palette();
        palette.setColor(QPalette::Window, QColor(0xDD, 0xDF, 0xE4));
        backdrop.setPalette(palette);
        auto *layout = new QVBoxLayout(&backdrop);
        layout->setContentsMargins(24, 24, 24, 24);
        auto *view = new AgentHUDView(&state, AgentHUDView::Controls{}, {}, {}, {}, &backdrop);
        layout->addWidget(view);
        backdrop.show();
        state.setHudPhase(p.phase);
        if (p.phase.kind == Phase::Kind::listening) {
            // A second and a half of speech-like levels.
            for (int i = 0; i < 28; ++i) {
                state.setMicLevel(float(0.5 + 0.45 * std::sin(i * 0.7)) * (i % 5 == 0 ? 0.3f : 1.0f));
                clock.advanceMs(50);
            }
        }
        if (p.phase.kind == Phase::Kind::speaking)
            state.setCaptionProgress(int(reply.indexOf(QStringLiteral("since"))));
        const QString path = saveScreen(&backdrop, QString::fromLatin1(p.name));
        EXPECT_FALSE(QImage(path).isNull());
    }
}

} // namespace
