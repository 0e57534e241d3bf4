#include "coachui/AgentHUDView.h"
#include "coachui/HUDCaption.h"
#include "coachui/HUDIconButton.h"
#include "coachui/IdleWavePill.h"
#include "coachui/PulsingDots.h"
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
        const QImage image(path);
        ASSERT_FALSE(image.isNull());

        // The phase's own content shows, and nothing of the others.
        EXPECT_EQ(view->shown(), p.phase);
        auto showing = [&](QWidget *w) { return w && w->isVisibleTo(view); };
        EXPECT_EQ(showing(view->idlePill()), p.phase.kind == Phase::Kind::idle);
        EXPECT_EQ(showing(view->wave()), p.phase.kind == Phase::Kind::listening);
        EXPECT_EQ(showing(view->finishButton()), p.phase.kind == Phase::Kind::listening);
        EXPECT_EQ(showing(view->dots()), p.phase.kind == Phase::Kind::processing);
        EXPECT_EQ(showing(view->caption()), p.phase.kind == Phase::Kind::speaking);
        if (p.phase.kind == Phase::Kind::speaking) {
            EXPECT_EQ(view->caption()->text(), reply);
            EXPECT_EQ(view->caption()->brightLength(), reply.indexOf(QStringLiteral("since")));
            EXPECT_GT(view->caption()->lineCount(), 1);
        }
        // The picture holds the dark bubble, whole, on the light backdrop.
        const QRect bubble = view->geometry().adjusted(AgentHUDView::shadowMargin, AgentHUDView::shadowMargin,
                                                       -AgentHUDView::shadowMargin, -AgentHUDView::shadowMargin);
        EXPECT_TRUE(QRect(QPoint(0, 0), image.size()).contains(view->geometry()));
        EXPECT_LT(qGray(image.pixel(bubble.center().x(), bubble.top() + 3)), 80);
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), QColor(0xDD, 0xDF, 0xE4).rgb());
    }
}

} // namespace
