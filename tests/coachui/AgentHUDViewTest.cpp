/*
 * Drives a shown AgentHUDView over a real AgentState and checks what it draws and which callbacks
 * its clicks, holds and drags call. The fixture records each callback as a string in calls, so a
 * test compares the whole sequence of requests in order. Phases reach the view only through the
 * state, and timed behaviour such as the long press and the wave samples advances through the
 * ManualClock rather than by waiting. One table test calls AgentHUDView::karaokeText directly,
 * without a window.
 */
#include "coachui/AgentHUDView.h"
#include "coachui/ClickCatcher.h"
#include "coachui/HUDCaption.h"
#include "coachui/HUDIconButton.h"
#include "coachui/IdleWavePill.h"
#include "coachui/PressCatcher.h"
#include "coachui/PulsingDots.h"
#include "coachui/WaveHistory.h"

#include "backend/AgentCapabilities.h"
#include "coach/AgentState.h"
#include "platform/Preferences.h"

#include "support/ManualClock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace norvel;
using namespace norvel::test;
using Phase = AgentState::HUDPhase;

namespace {

// A bubble on screen over a real coach state, recording what its controls
// and callbacks ask for.
class HUDViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        state = std::make_unique<AgentState>();
        // The four lambdas fill Controls in order: start, cancel, finish with its paste flag, stop
        // reading. Each appends a distinct label so the tests can tell which control fired.
        AgentHUDView::Controls controls{
            [this] { calls << "startFromHUD"; },
            [this] { calls << "cancelListening"; },
            [this](bool paste) { calls << (paste ? "finishListening(paste: true)" : "finishListening(paste: false)"); },
            [this] { calls << "stopReading"; }};
        // The three callbacks after the controls are the drag-changed, drag-ended and long-press
        // reports, in that order, each also logged to calls.
        view = std::make_unique<AgentHUDView>(
            state.get(), controls, [this] { calls << "dragChanged"; }, [this] { calls << "dragEnded"; },
            [this] { calls << "longPress"; });
        view->show();
        // Synthetic mouse events need a mapped window; without this wait the clicks in the tests
        // could reach no widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void setPhase(const Phase &phase)
    {
        state->setHudPhase(phase);
        // Lets work queued by the phase change run before the test inspects the view.
        QCoreApplication::processEvents();
    }
    QWindow *window() const { return view->windowHandle(); }
    // Converts a child's centre into the view's coordinates, which is where QTest sends window
    // events.
    QPoint centreOf(QWidget *w) const { return w->mapTo(view.get(), w->rect().center()); }
    void click(QWidget *w, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(window(), button, {}, centreOf(w));
        QTest::mouseRelease(window(), button, {}, centreOf(w));
    }

    // The long-press and wave tests advance this clock instead of sleeping, so 800 ms of holding
    // costs no real time.
    ManualClock clock;
    std::unique_ptr<AgentState> state;
    std::unique_ptr<AgentHUDView> view;
    QStringList calls;
};

// The bright length is the progress clamped to 0..length, but a count that falls inside a
// character gives 0 rather than the previous boundary. For example, the emoji string's surrogate
// pair occupies units 3 and 4, so progress 4 splits it and yields 0, while 5 yields 5. The family
// sequence spans units 2..9, so 5 gives 0 and 10 gives 10.
TEST(HUDKaraoke, BrightPartEndsOnlyAtACharacterBoundary)
{
    const QString plain = QStringLiteral("Hello there");
    const QString emoji = QStringLiteral("Hi 👋 all");                 // 👋 is a surrogate pair at 3..4
    const QString combining = QStringLiteral("Cafe\u0301 time");       // é as e + combining accent at 3..4
    const QString family = QStringLiteral("A 👨\u200D👩\u200D👧 B"); // one emoji sequence of 8 units at 2..9
    const struct {
        const char *name;
        QString text;
        int progress;
        qsizetype bright;
    } cases[] = {
        {"nothing spoken", plain, 0, 0},
        {"negative", plain, -4, 0},
        {"a word", plain, 5, 5},
        {"everything", plain, 11, 11},
        {"beyond the end", plain, 400, 11},
        {"before an emoji", emoji, 3, 3},
        {"inside a surrogate pair", emoji, 4, 0},
        {"after an emoji", emoji, 5, 5},
        {"inside a combining sequence", combining, 4, 0},
        {"after a combining sequence", combining, 5, 5},
        {"inside an emoji sequence", family, 5, 0},
        {"after an emoji sequence", family, 10, 10},
        {"empty caption", QString(), 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto karaoke = AgentHUDView::karaokeText(c.text, c.progress);
        EXPECT_EQ(karaoke.text, c.text);
        EXPECT_EQ(karaoke.bright, c.bright);
    }
}

// The drawn phase takes every later phase but hidden, and not the one the
// state held when the bubble was made.
TEST_F(HUDViewTest, ShownFollowsThePhaseButKeepsItsContentWhileHidden)
{
    // A fresh view has drawn nothing yet, even though the state's default could already be a
    // different phase.
    EXPECT_EQ(view->shown(), Phase::hidden());
    state->setHudPhase(Phase::idle());
    // This view is built after the state is already idle, yet it still reports hidden: it takes
    // only phases set after it exists.
    AgentHUDView late(state.get(), AgentHUDView::Controls{}, {}, {}, {});
    EXPECT_EQ(late.shown(), Phase::hidden());

    const struct {
        Phase phase;
        Phase expected;
        const char *content;
    } steps[] = {
        {Phase::listening(), Phase::listening(), "listening"},
        {Phase::hidden(), Phase::listening(), "listening"},
        {Phase::processing(), Phase::processing(), "processing"},
        {Phase::speaking(QStringLiteral("Good morning!")), Phase::speaking(QStringLiteral("Good morning!")), "speaking"},
        {Phase::hidden(), Phase::speaking(QStringLiteral("Good morning!")), "speaking"},
        {Phase::idle(), Phase::idle(), "idle"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.content);
        setPhase(step.phase);
        EXPECT_EQ(view->shown(), step.expected);
        const QString content = QString::fromLatin1(step.content);
        // Exactly one content widget exists per drawn phase; the pointers of the others are null.
        EXPECT_EQ(view->idlePill() != nullptr, content == "idle");
        EXPECT_EQ(view->wave() != nullptr, content == "listening");
        EXPECT_EQ(view->dots() != nullptr, content == "processing");
        EXPECT_EQ(view->caption() != nullptr, content == "speaking");
    }
}

TEST_F(HUDViewTest, IdleClickStartsListeningAndHoldingAsksForTheMenu)
{
    setPhase(Phase::idle());
    ASSERT_TRUE(view->idlePill());
    click(view->idlePill());
    EXPECT_EQ(calls, QStringList{"startFromHUD"});

    calls.clear();
    QTest::mousePress(window(), Qt::LeftButton, {}, centreOf(view->idlePill()));
    // An 800 ms hold counts as a long press, and the release afterwards must not also count as a
    // click, so only longPress is recorded.
    clock.advanceMs(800);
    QTest::mouseRelease(window(), Qt::LeftButton, {}, centreOf(view->idlePill()));
    EXPECT_EQ(calls, QStringList{"longPress"});
}

TEST_F(HUDViewTest, ListeningRowCancelsAndFinishesWithPasteWhateverTheHelpSays)
{
    const struct {
        std::optional<bool> pasteAtCursor;
        const char *help;
    } cases[] = {
        {std::nullopt, "Bitir, gönder ve yapıştır"},
        {true, "Bitir, gönder ve yapıştır"},
        {false, "Bitir ve gönder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.help);
        auto &prefs = platform::Preferences::standard();
        if (c.pasteAtCursor)
            prefs.setBool(QString::fromLatin1(AgentCapabilities::pasteAtCursorKey), *c.pasteAtCursor);
        else
            prefs.remove(QString::fromLatin1(AgentCapabilities::pasteAtCursorKey));
        setPhase(Phase::idle());
        setPhase(Phase::listening());
        ASSERT_TRUE(view->finishButton());
        EXPECT_EQ(view->cancelButton()->toolTip(), QStringLiteral("İptal"));
        EXPECT_EQ(view->finishButton()->toolTip(), QString::fromUtf8(c.help));
        calls.clear();
        click(view->cancelButton());
        click(view->finishButton());
        // Finish always asks for paste: true; only the tooltip follows the stored flag.
        EXPECT_EQ(calls, (QStringList{"cancelListening", "finishListening(paste: true)"}));
    }
    // The flag is read again while the row stays.
    platform::Preferences::standard().setBool(QString::fromLatin1(AgentCapabilities::pasteAtCursorKey), true);
    // A mic level update makes the row read the flag again, so the tooltip changes without leaving
    // listening.
    state->setMicLevel(0.5f);
    EXPECT_EQ(view->finishButton()->toolTip(), QStringLiteral("Bitir, gönder ve yapıştır"));
}

TEST_F(HUDViewTest, ListeningWaveRecordsTheMicrophoneLevel)
{
    setPhase(Phase::listening());
    ASSERT_TRUE(view->wave());
    // The wave starts as 28 silent samples.
    EXPECT_EQ(view->wave()->history(), QList<float>(28, 0.0f));
    state->setMicLevel(0.75f);
    // After 50 ms of clock time the newest sample holds the level set before it.
    clock.advanceMs(50);
    EXPECT_FLOAT_EQ(view->wave()->history().last(), 0.75f);
    // Listening again starts from silence.
    setPhase(Phase::processing());
    // Re-entering listening clears the history back to 28 zeros.
    setPhase(Phase::listening());
    EXPECT_EQ(view->wave()->history(), QList<float>(28, 0.0f));
}

TEST_F(HUDViewTest, CaptionFollowsSpeechAndItsClicksCopyOrStop)
{
    const QString reply = QStringLiteral("Nice work! Try “I have been working” next time.");
    setPhase(Phase::speaking(reply));
    ASSERT_TRUE(view->caption());
    // The caption has a fixed width of 440.
    EXPECT_EQ(view->caption()->width(), 440);
    EXPECT_EQ(view->caption()->toolTip(), QStringLiteral("Sol tık: kopyala · Sağ tık: kapat"));
    EXPECT_EQ(view->caption()->brightLength(), 0);
    // Caption progress drives the bright length of the drawn caption directly: 10 units set gives
    // 10 bright.
    state->setCaptionProgress(10);
    EXPECT_EQ(view->caption()->brightLength(), 10);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard is set to a known value first, so a copy is seen as a change.
    click(view->caption());
    // The whole reply, not only the part spoken so far.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), reply);
    click(view->caption(), Qt::RightButton);
    EXPECT_EQ(calls, QStringList{"stopReading"});

    // A new caption replaces the text in place.
    setPhase(Phase::speaking(QStringLiteral("Second reply")));
    // The same caption widget stays and only its text changes.
    EXPECT_EQ(view->caption()->text(), QStringLiteral("Second reply"));
}

TEST_F(HUDViewTest, LongCaptionIsCutAtTwelveLines)
{
    QString reply;
    // 120 repeats of the phrase would wrap well past 12 lines at the caption's width; the caption
    // stops at 12, and a short reply drops back to 1.
    for (int i = 0; i < 120; ++i)
        reply += QStringLiteral("practice makes perfect ");
    setPhase(Phase::speaking(reply));
    ASSERT_TRUE(view->caption());
    EXPECT_EQ(view->caption()->lineCount(), 12);
    setPhase(Phase::speaking(QStringLiteral("Short")));
    EXPECT_EQ(view->caption()->lineCount(), 1);
}

TEST_F(HUDViewTest, DraggingTheBubbleIsReportedFromEightPoints)
{
    setPhase(Phase::speaking(QStringLiteral("Drag me")));
    ASSERT_TRUE(view->caption());
    const QPoint start = centreOf(view->caption());
    QTest::mousePress(window(), Qt::LeftButton, {}, start);
    // 7 points of movement is below the drag threshold, so nothing is reported.
    QTest::mouseMove(window(), start + QPoint(7, 0));
    EXPECT_TRUE(calls.isEmpty());
    // Reaching 8 points starts the drag and reports it; the move to (12, 3) reports again, and the
    // release ends it, giving two changes and one end.
    QTest::mouseMove(window(), start + QPoint(8, 0));
    QTest::mouseMove(window(), start + QPoint(12, 3));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, start + QPoint(12, 3));
    // The caption's click needs less than 6 points: the drag copies nothing.
    EXPECT_EQ(calls, (QStringList{"dragChanged", "dragChanged", "dragEnded"}));
}

} // namespace

TEST_F(HUDViewTest, CaptionBreaksWhereTheReplyDoes)
{
    // A reply in two paragraphs reads as two lines, each one centred.
    setPhase(Phase::speaking(QStringLiteral("Nice!\nTry again.")));
    ASSERT_TRUE(view->caption());
    EXPECT_EQ(view->caption()->lineCount(), 2);
}
