/*
 * Tests how AgentState reads its stored preferences when it is built, writes them back through its
 * setters, clears a conversation on reset, and works out its history entries, context block,
 * onboarding stage and HUD phases. Each test clears leftover state and installs a scripted list of
 * system voices before it runs. Preferences are shaped first and an AgentState is built after,
 * because the constructor reads them once; a key changed later only takes effect in a newly built
 * state.
 */
#include "CoachFixture.h"
#include "CoachRecognition.h"

#include "coach/AgentState.h"
#include "platform/Preferences.h"
#include "support/ManualClock.h"
#include "support/ScriptedSystemSynthesizer.h"
#include "voice/WhisperTranscriber.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;
using Phase = AgentState::HUDPhase;

// The preference keys behind AgentState's stored settings; the tests set, remove or read them
// directly to see what a fresh state loads and what its setters write.
const QString rateKey = QStringLiteral("norvel.agent.speechRate");
const QString voiceKey = QStringLiteral("norvel.agent.voiceIdentifier");
const QString ttsKey = QStringLiteral("norvel.agent.ttsVoice");
const QString hiddenKey = QStringLiteral("norvel.agent.hudHidden");
const QString snoozeKey = QStringLiteral("norvel.agent.hudSnoozedUntil");

class AgentStateTest : public ::testing::Test
{
public:
    // Leftovers are cleared before each test so no key from an earlier test reaches the new state.
    // The voice list holds two English voices of different quality and one Turkish one, so the
    // default pick can be seen choosing the premium English voice.
    void SetUp() override
    {
        CoachFixture::clearLeftovers();
        voices = std::make_unique<ScriptedSystemVoices>(std::vector<platform::SpeechVoice>{
            {QStringLiteral("en-basic"), QStringLiteral("Basic"), QStringLiteral("en-US"),
             platform::SpeechVoice::Quality::Default},
            {QStringLiteral("en-best"), QStringLiteral("Zoe"), QStringLiteral("en-GB"),
             platform::SpeechVoice::Quality::Premium},
            {QStringLiteral("tr-1"), QStringLiteral("Yelda"), QStringLiteral("tr-TR"),
             platform::SpeechVoice::Quality::Premium}});
    }
    void TearDown() override
    {
        // The scripted voices are destroyed before leftovers are cleared, so the system's own
        // voice list is back in place when the next test starts.
        voices.reset();
        CoachFixture::clearLeftovers();
    }

    platform::Preferences &prefs() { return platform::Preferences::standard(); }
    // Gives a moment relative to the clock as seconds since the epoch in a double, the form the
    // snooze key holds; for example, now plus 3600 s becomes the milliseconds value divided by
    // 1000.0.
    double secsFromNow(qint64 secs) const { return double(clock.nowUtc().addSecs(secs).toMSecsSinceEpoch()) / 1000.0; }

    // The model storage stamp, the snooze window and history times are all checked against this
    // clock's time.
    ManualClock clock;
    std::unique_ptr<ScriptedSystemVoices> voices;
};

TEST_F(AgentStateTest, FirstStartTakesTheDefaultsAndWritesBackTheVoices)
{
    AgentState state;
    EXPECT_EQ(state.speechRate(), 0.5f);
    EXPECT_EQ(state.ttsVoice(), QStringLiteral("aiden"));
    EXPECT_EQ(state.voiceIdentifier(), QStringLiteral("en-best")); // best quality first
    EXPECT_FALSE(state.hudHidden());
    EXPECT_EQ(state.hudSnoozedUntil(), std::nullopt);
    EXPECT_EQ(state.modelStatus(), QStringLiteral("Konuşma modeli hazırlanıyor…"));
    EXPECT_EQ(state.hudPhase(), Phase::hidden());
    EXPECT_EQ(state.micState(), MicState::idle);
    EXPECT_EQ(state.micPermission(), MicPermission::unknown);
    EXPECT_EQ(state.modelStorageStamp(), clock.nowUtc());
    EXPECT_EQ(state.history().size(), 0);

    // Both voices are written back when the state is built, while the rate, hidden and snooze keys
    // stay absent until a setter runs.
    EXPECT_EQ(prefs().stringValue(ttsKey), QStringLiteral("aiden"));
    EXPECT_EQ(prefs().stringValue(voiceKey), QStringLiteral("en-best"));
    // Not written at creation.
    EXPECT_FALSE(prefs().contains(rateKey));
    EXPECT_FALSE(prefs().contains(hiddenKey));
    EXPECT_FALSE(prefs().contains(snoozeKey));
}

TEST_F(AgentStateTest, WithoutAnEnglishSystemVoiceTheVoiceKeyStaysAbsent)
{
    voices.reset(); // its destructor restores the system's voices
    // With only a Turkish voice there is no English voice to pick, so the voice stays empty and
    // its key is never written.
    voices = std::make_unique<ScriptedSystemVoices>(std::vector<platform::SpeechVoice>{
        {QStringLiteral("tr-1"), QStringLiteral("Yelda"), QStringLiteral("tr-TR"), platform::SpeechVoice::Quality::Default}});
    AgentState state;
    EXPECT_EQ(state.voiceIdentifier(), std::nullopt);
    EXPECT_FALSE(prefs().contains(voiceKey));
}

// The stored rate is read within 0.25 to 0.75, and anything not above zero falls back to 0.5. So
// 0.1 becomes 0.25, 2.0 becomes 0.75, and a string "0.6" counts as absent and gives 0.5.
TEST_F(AgentStateTest, StoredSpeechRateIsReadWithinItsRange)
{
    struct Row
    {
        const char *name;
        std::function<void(platform::Preferences &)> store;
        float expected;
    };
    const Row rows[] = {
        {"absent", [](auto &) {}, 0.5f},
        {"zero", [](auto &p) { p.setDouble(rateKey, 0); }, 0.5f},
        {"negative", [](auto &p) { p.setDouble(rateKey, -1); }, 0.5f},
        {"too slow", [](auto &p) { p.setDouble(rateKey, 0.1); }, 0.25f},
        {"in range", [](auto &p) { p.setDouble(rateKey, 0.6); }, 0.6f},
        {"too fast", [](auto &p) { p.setDouble(rateKey, 2.0); }, 0.75f},
        {"wrong kind", [](auto &p) { p.setString(rateKey, QStringLiteral("0.6")); }, 0.5f},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The key is removed before each row so that a value from the previous row cannot leak
        // into it.
        prefs().remove(rateKey);
        row.store(prefs());
        AgentState state;
        EXPECT_FLOAT_EQ(state.speechRate(), row.expected);
    }
}

// The setter stores 0.9 even though it lies above the 0.75 bound used when reading, so the range
// only applies to values loaded at construction.
TEST_F(AgentStateTest, SpeechRateSetterStoresAndPublishesWithoutLimiting)
{
    AgentState state;
    QSignalSpy changed(&state, &AgentState::speechRateChanged);
    state.setSpeechRate(0.9f);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FLOAT_EQ(state.speechRate(), 0.9f);
    EXPECT_FLOAT_EQ(float(*prefs().doubleValue(rateKey)), 0.9f);
    // The same value again is stored and announced again.
    state.setSpeechRate(0.9f);
    EXPECT_EQ(changed.count(), 2);
}

// An absent or wrongly typed tts voice reads as "aiden" and is overwritten with it. A stored empty
// string stands for the system voice and reads as nullopt, but it is left in place. The voice
// identifier follows the same pattern with "en-best".
TEST_F(AgentStateTest, StoredVoicesRoundTrip)
{
    struct Row
    {
        const char *name;
        std::function<void(platform::Preferences &)> store;
        std::optional<QString> tts;
        std::optional<QString> storedTts;
        std::optional<QString> voice;
    };
    const Row rows[] = {
        {"absent", [](auto &) {}, QStringLiteral("aiden"), QStringLiteral("aiden"), QStringLiteral("en-best")},
        {"stored",
         [](auto &p) {
             p.setString(ttsKey, QStringLiteral("serena"));
             p.setString(voiceKey, QStringLiteral("en-basic"));
         },
         QStringLiteral("serena"), QStringLiteral("serena"), QStringLiteral("en-basic")},
        {"empty tts means the system voice", [](auto &p) { p.setString(ttsKey, QString()); }, std::nullopt,
         QString(), QStringLiteral("en-best")},
        {"wrong kinds read as absent",
         [](auto &p) {
             p.setBool(ttsKey, true);
             p.setInteger(voiceKey, 3);
         },
         QStringLiteral("aiden"), QStringLiteral("aiden"), QStringLiteral("en-best")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        prefs().remove(ttsKey);
        prefs().remove(voiceKey);
        row.store(prefs());
        AgentState state;
        EXPECT_EQ(state.ttsVoice(), row.tts);
        EXPECT_EQ(prefs().stringValue(ttsKey), row.storedTts);
        EXPECT_EQ(state.voiceIdentifier(), row.voice);
        // In every row the stored voice key matches what the state reports, because the state
        // writes its chosen voice back.
        EXPECT_EQ(prefs().stringValue(voiceKey), row.voice);
    }

    AgentState state;
    // Clearing the tts voice stores an empty string instead of removing the key, while clearing
    // the voice identifier removes its key; the reread state below turns the empty string back
    // into nullopt.
    state.setTtsVoice(std::nullopt);
    EXPECT_EQ(prefs().stringValue(ttsKey), QString());
    state.setVoiceIdentifier(std::nullopt);
    EXPECT_FALSE(prefs().contains(voiceKey));
    state.setVoiceIdentifier(QStringLiteral("en-basic"));
    EXPECT_EQ(prefs().stringValue(voiceKey), QStringLiteral("en-basic"));

    AgentState reread;
    EXPECT_EQ(reread.ttsVoice(), std::nullopt);
    EXPECT_EQ(reread.voiceIdentifier(), QStringLiteral("en-basic"));
}

// A stored snooze is kept only if it lies in the future and less than eight hours ahead. Exactly
// eight hours, a past time, zero (the epoch) and a string are all dropped when the state is built.
TEST_F(AgentStateTest, StoredSnoozeSurvivesOnlyWhileLessThanEightHoursAhead)
{
    struct Row
    {
        const char *name;
        std::function<void(AgentStateTest &)> store;
        std::optional<qint64> expectedAheadSecs;
    };
    const Row rows[] = {
        {"absent", [](auto &) {}, std::nullopt},
        {"7 hours ahead", [](auto &t) { t.prefs().setDouble(snoozeKey, t.secsFromNow(7 * 3600)); }, 7 * 3600},
        {"8 hours ahead", [](auto &t) { t.prefs().setDouble(snoozeKey, t.secsFromNow(8 * 3600)); }, std::nullopt},
        {"9 hours ahead", [](auto &t) { t.prefs().setDouble(snoozeKey, t.secsFromNow(9 * 3600)); }, std::nullopt},
        {"in the past", [](auto &t) { t.prefs().setDouble(snoozeKey, t.secsFromNow(-60)); }, std::nullopt},
        {"zero", [](auto &t) { t.prefs().setDouble(snoozeKey, 0); }, std::nullopt},
        {"wrong kind", [](auto &t) { t.prefs().setString(snoozeKey, QStringLiteral("soon")); }, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        prefs().remove(snoozeKey);
        row.store(*this);
        // This is recorded before the state is built, so the check below can show that the
        // constructor ignores a stale snooze without deleting it.
        const bool wasStored = prefs().contains(snoozeKey);
        AgentState state;
        if (row.expectedAheadSecs)
            EXPECT_EQ(state.hudSnoozedUntil(), clock.nowUtc().addSecs(*row.expectedAheadSecs));
        else
            EXPECT_EQ(state.hudSnoozedUntil(), std::nullopt);
        // A stale value is left in place until the next change.
        EXPECT_EQ(prefs().contains(snoozeKey), wasStored);
    }
}

// Each setHudHidden call stores the value and emits the signal, even when nothing changes, which
// is why true, false, false give three signals. Showing the HUD also clears the snooze in the
// state and in preferences, while hiding it keeps the snooze.
TEST_F(AgentStateTest, HidingStoresEveryTimeAndShowingClearsTheSnooze)
{
    AgentState state;
    const QDateTime until = clock.nowUtc().addSecs(3600);
    state.setHudSnoozedUntil(until);
    EXPECT_DOUBLE_EQ(*prefs().doubleValue(snoozeKey), double(until.toMSecsSinceEpoch()) / 1000.0);

    QSignalSpy hidden(&state, &AgentState::hudHiddenChanged);
    state.setHudHidden(true);
    EXPECT_EQ(prefs().boolValue(hiddenKey), true);
    EXPECT_EQ(state.hudSnoozedUntil(), until); // hiding leaves the snooze alone

    state.setHudHidden(false);
    EXPECT_EQ(prefs().boolValue(hiddenKey), false);
    EXPECT_EQ(state.hudSnoozedUntil(), std::nullopt);
    EXPECT_FALSE(prefs().contains(snoozeKey));
    state.setHudHidden(false); // unchanged, still stored and announced
    EXPECT_EQ(hidden.count(), 3);

    AgentState reread;
    EXPECT_FALSE(reread.hudHidden());
    prefs().setBool(hiddenKey, true);
    AgentState hiddenAgain;
    EXPECT_TRUE(hiddenAgain.hudHidden());
}

// Reset clears the conversation: history, transcript, draft, processing flags, DND, error, session
// and mic. It keeps the learner profile, HUD phase, model and tts statuses and speech rate.
// historyChanged fires exactly once.
TEST_F(AgentStateTest, ResetEndsTheConversationOnly)
{
    AgentState state;
    state.setIsSessionActive(true);
    state.setMicState(MicState::processing);
    state.setLiveTranscript(QStringLiteral("merhaba"));
    state.setComposerText(QStringLiteral("taslak"));
    state.setIsProcessing(true);
    state.setIsGreeting(true);
    state.setIsDndMode(true);
    state.setErrorMessage(QStringLiteral("hata"));
    state.appendUser(QStringLiteral("hi"));
    state.appendAssistant(QStringLiteral("hello"));
    state.setProfessionSlug(QStringLiteral("nurse"));
    state.setCefrLevel(QStringLiteral("B1"));
    state.setKnownWordCount(42);
    state.setHudPhase(Phase::speaking(QStringLiteral("hello")));
    state.setModelStatus(std::nullopt);
    state.setTtsStatus(QStringLiteral("Ses modeli ısınıyor…"));
    state.setSpeechRate(0.6f);

    QSignalSpy history(&state, &AgentState::historyChanged);
    state.reset();

    EXPECT_TRUE(state.history().isEmpty());
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(state.liveTranscript(), QString());
    EXPECT_EQ(state.lastReply(), QString());
    EXPECT_EQ(state.composerText(), QString());
    EXPECT_FALSE(state.isProcessing());
    EXPECT_FALSE(state.isGreeting());
    EXPECT_FALSE(state.isDndMode());
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_FALSE(state.isSessionActive());
    EXPECT_EQ(state.micState(), MicState::idle);
    // Kept.
    EXPECT_EQ(state.professionSlug(), QStringLiteral("nurse"));
    EXPECT_EQ(state.cefrLevel(), QStringLiteral("B1"));
    EXPECT_EQ(state.knownWordCount(), 42);
    EXPECT_EQ(state.hudPhase(), Phase::speaking(QStringLiteral("hello")));
    EXPECT_EQ(state.modelStatus(), std::nullopt);
    EXPECT_EQ(state.ttsStatus(), QStringLiteral("Ses modeli ısınıyor…"));
    EXPECT_FLOAT_EQ(state.speechRate(), 0.6f);
}

TEST_F(AgentStateTest, HistoryEntriesCarryRoleContentAndSecondStamp)
{
    // The 456 ms part is dropped from the stamp, so 10:20:30.456 is written as
    // "2025-03-01T10:20:30Z".
    clock.setWallEpoch(QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30, 456), Qt::UTC));
    AgentState state;
    state.appendUser(QStringLiteral("Merhaba"));
    state.appendAssistant(QStringLiteral("Hi"));
    ASSERT_EQ(state.history().size(), 2);
    const QVariantMap user = state.history().at(0);
    EXPECT_EQ(user.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(user.value(QStringLiteral("content")).toString(), QStringLiteral("Merhaba"));
    EXPECT_EQ(user.value(QStringLiteral("ts")).toString(), QStringLiteral("2025-03-01T10:20:30Z"));
    // Each entry holds only role, content and ts; appending an assistant entry also sets
    // lastReply.
    EXPECT_EQ(user.size(), 3);
    EXPECT_EQ(state.history().at(1).value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
    EXPECT_EQ(state.lastReply(), QStringLiteral("Hi"));
}

// Profession and level appear only when set, and an empty profession still counts as set and gives
// "profession=". known_words and dnd are always there, and the parts are joined with " | " inside
// "[CONTEXT …]".
TEST_F(AgentStateTest, ContextBlockListsThePresentProfileParts)
{
    struct Row
    {
        std::optional<QString> profession;
        std::optional<QString> level;
        int known;
        bool dnd;
        QString expected;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, 0, false, QStringLiteral("[CONTEXT known_words=0 | dnd=false]")},
        {QStringLiteral("nurse"), QStringLiteral("B2"), 120, true,
         QStringLiteral("[CONTEXT profession=nurse | level=B2 | known_words=120 | dnd=true]")},
        {QString(), std::nullopt, 5, false, QStringLiteral("[CONTEXT profession= | known_words=5 | dnd=false]")},
        {std::nullopt, QStringLiteral("A1"), 0, true, QStringLiteral("[CONTEXT level=A1 | known_words=0 | dnd=true]")},
    };
    // One state is reused for all rows; each row sets all four inputs, so nothing carries over
    // from the previous row.
    AgentState state;
    for (const auto &row : rows) {
        state.setProfessionSlug(row.profession);
        state.setCefrLevel(row.level);
        state.setKnownWordCount(row.known);
        state.setIsDndMode(row.dnd);
        EXPECT_EQ(state.buildContextBlock(), row.expected);
    }
}

// The stage is the first condition that is not met, checked in this order: sign-in, then mic
// granted together with accessibility, then a chosen model, then loading. The "no model" row is
// loading too and still gives needsModel, which shows the model check comes before the loading
// check.
TEST_F(AgentStateTest, OnboardingStageFollowsTheFirstUnmetCondition)
{
    struct Row
    {
        const char *name;
        bool authorized;
        MicPermission mic;
        bool accessibility;
        bool modelChosen;
        bool loading;
        Stage expected;
    };
    const Row rows[] = {
        {"signed out, all else granted", false, MicPermission::granted, true, true, false, Stage::needsLogin},
        {"signed out, nothing granted", false, MicPermission::denied, false, false, true, Stage::needsLogin},
        {"microphone unknown", true, MicPermission::unknown, true, true, false, Stage::needsPermissions},
        {"microphone denied", true, MicPermission::denied, true, true, false, Stage::needsPermissions},
        {"no accessibility", true, MicPermission::granted, false, true, false, Stage::needsPermissions},
        {"no model", true, MicPermission::granted, true, false, true, Stage::needsModel},
        {"model loading", true, MicPermission::granted, true, true, true, Stage::loadingModel},
        {"ready", true, MicPermission::granted, true, true, false, Stage::ready},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A model counts as chosen here through the whisper model preference, set to the first
        // catalog variant.
        platform::Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
        if (row.modelChosen)
            platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"),
                                                        WhisperTranscriber::catalog().first().variant);
        AgentState state;
        state.setIsAuthorized(row.authorized);
        state.setMicPermission(row.mic);
        state.setHasAccessibility(row.accessibility);
        // Any non-empty model status counts as loading; its text does not matter.
        state.setModelStatus(row.loading ? std::optional<QString>(QStringLiteral("x")) : std::nullopt);
        EXPECT_EQ(state.onboardingStage(), row.expected);
    }
}

// Installing model files without the preference also counts as a chosen model, but the stage
// changes only once the storage stamp is set, and that single change emits one signal.
TEST_F(AgentStateTest, AnInstalledModelCountsAsChosenOnceTheStampMoves)
{
    AgentState state;
    state.setIsAuthorized(true);
    state.setMicPermission(MicPermission::granted);
    state.setHasAccessibility(true);
    state.setModelStatus(std::nullopt);
    EXPECT_EQ(state.onboardingStage(), Stage::needsModel);

    QSignalSpy stage(&state, &AgentState::onboardingStageChanged);
    installModelFiles(WhisperTranscriber::catalog().at(2).variant);
    state.setModelStorageStamp(clock.nowUtc());
    EXPECT_EQ(stage.count(), 1);
    EXPECT_EQ(state.onboardingStage(), Stage::ready);
}

// Speaking phases are compared by caption, and speaking with an empty caption is still not idle.
// Hidden and idle are different phases. The snooze choices are 30, 60, 120 and 240 minutes.
TEST(AgentStatePhase, SpeakingPhasesAreEqualOnlyWithTheSameCaption)
{
    EXPECT_EQ(Phase::speaking(QStringLiteral("a")), Phase::speaking(QStringLiteral("a")));
    EXPECT_NE(Phase::speaking(QStringLiteral("a")), Phase::speaking(QStringLiteral("b")));
    EXPECT_NE(Phase::speaking(QString()), Phase::idle());
    EXPECT_EQ(Phase::idle(), Phase::idle());
    EXPECT_NE(Phase::hidden(), Phase::idle());
    EXPECT_TRUE(Phase::speaking(QStringLiteral("a")).isSpeaking(QStringLiteral("a")));
    EXPECT_FALSE(Phase::processing().isSpeaking());
    EXPECT_EQ((std::vector<int>(AgentState::snoozeOptionsMinutes.begin(), AgentState::snoozeOptionsMinutes.end())),
              (std::vector<int>{30, 60, 120, 240}));
}

} // namespace
