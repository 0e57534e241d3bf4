#include "CoachFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;
using Pane = AgentController::Dependencies::SettingsPane;

QString text(const std::optional<QString> &value) { return value ? *value : QStringLiteral("nil"); }
QString number(const std::optional<double> &value) { return value ? QString::number(*value) : QStringLiteral("nil"); }

class CoachWarmupTest : public CoachFixture
{
public:
    // Records every change of the four warm-up fields, in order.
    void recordStatuses()
    {
        AgentState *st = &state();
        QObject::connect(st, &AgentState::modelStatusChanged, st,
                         [this, st] { statuses << QStringLiteral("modelStatus ") + text(st->modelStatus()); });
        QObject::connect(st, &AgentState::modelProgressChanged, st,
                         [this, st] { statuses << QStringLiteral("modelProgress ") + number(st->modelProgress()); });
        QObject::connect(st, &AgentState::ttsStatusChanged, st,
                         [this, st] { statuses << QStringLiteral("ttsStatus ") + text(st->ttsStatus()); });
        QObject::connect(st, &AgentState::ttsProgressChanged, st,
                         [this, st] { statuses << QStringLiteral("ttsProgress ") + number(st->ttsProgress()); });
    }
    // Signed in, model chosen; setup run.
    void start(bool installed = true)
    {
        signIn();
        chooseModel();
        if (installed)
            installModel();
        makeController();
        runSetup();
    }
    bool voiceStageOver() const
    {
        return !controller->state()->ttsStatus() && controller->whisperWarmupDone();
    }

    QStringList statuses;
};

TEST_F(CoachWarmupTest, FirstStartPublishesTheStatusSequenceAndTheReadySoundOnce)
{
    recognition.holdWarmup = true;
    voiceEngine->progressSteps = {0.5, 0.999};
    signIn();
    chooseModel();
    makeController();
    recordStatuses();
    runSetup();

    EXPECT_EQ(recognition.downloads, QStringList{firstVariant()});
    // Loaded and warming up: the stage no longer shows loading.
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(state().ttsStatus(), QStringLiteral("Modeller ısınıyor…"));
    EXPECT_TRUE(sounds.isEmpty());
    // The overlay may rest idle now, while push-to-talk still waits for the warm-up.
    EXPECT_EQ(state().hudPhase(), AgentState::HUDPhase::idle());
    EXPECT_FALSE(controller->whisperWarmupDone());

    recognition.releaseWarmup();
    settle();
    EXPECT_TRUE(controller->whisperWarmupDone());
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    ASSERT_TRUE(waitFor([this] { return voiceStageOver(); }));
    settle();

    const QStringList expected{
        QStringLiteral("modelProgress 0.25"),
        QStringLiteral("modelStatus Konuşma modeli indiriliyor… (1/2)"),
        QStringLiteral("modelProgress 0.998"),
        QStringLiteral("modelProgress nil"),
        QStringLiteral("modelStatus Konuşma modeli yükleniyor… (1/2)"),
        QStringLiteral("modelStatus nil"),
        QStringLiteral("ttsStatus Modeller ısınıyor…"),
        QStringLiteral("ttsProgress 0.5"),
        QStringLiteral("ttsStatus Ses modeli indiriliyor… (2/2)"),
        QStringLiteral("ttsProgress nil"),
        QStringLiteral("ttsStatus Ses modeli yükleniyor… (2/2)"),
        QStringLiteral("ttsStatus Ses modeli ısınıyor…"),
        QStringLiteral("ttsStatus nil"),
    };
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(state().modelStorageStamp(), clock.nowUtc());
    EXPECT_TRUE(controller->localSpeaker()->isReady());
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] modeller hazır — dikte kullanılabilir")), 1);

    // Later refreshes, polls and session starts play nothing more.
    controller->refreshOnboardingState();
    controller->beginSessionIfNeeded(false);
    advance(5000);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
}

TEST_F(CoachWarmupTest, PermissionPollTicksOnceWhenEverythingIsGrantedAtStart)
{
    start();
    // Set-up's refresh started stage 1; the sign-in delivery restarted the
    // poll, whose first tick stops it.
    EXPECT_TRUE(controller->modelPreloadStarted());
    EXPECT_TRUE(controller->isPermissionPolling());
    advance(1000);
    EXPECT_FALSE(controller->isPermissionPolling());
    advance(5000);
    EXPECT_FALSE(controller->isPermissionPolling());
    EXPECT_EQ(recognition.pipelines, 1);
}

TEST_F(CoachWarmupTest, PollWaitsForAccessibilityAndNotesTheGrantOnce)
{
    trusted = false;
    start();
    EXPECT_EQ(state().onboardingStage(), Stage::needsPermissions);
    EXPECT_FALSE(controller->modelPreloadStarted());
    const int checksBefore = loggedCount(QStringLiteral("[Agent.Controller] izinler: mic=granted accessibility=false"));
    EXPECT_GE(checksBefore, 1);
    advance(3000);
    EXPECT_TRUE(controller->isPermissionPolling());
    EXPECT_FALSE(controller->modelPreloadStarted());
    // While polling and unchanged, no new line.
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] izinler: mic=granted accessibility=false")), checksBefore);

    trusted = true;
    advance(1000);
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] erişilebilirlik verildi — kısayol monitor'ları yeniden kuruluyor")),
              1);
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] izinler: mic=granted accessibility=true")), 1);
    EXPECT_TRUE(controller->modelPreloadStarted());
    EXPECT_FALSE(controller->isPermissionPolling());
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    advance(3000);
    EXPECT_EQ(loggedCount(QStringLiteral("[Agent.Controller] erişilebilirlik verildi")), 1);
}

TEST_F(CoachWarmupTest, MicrophoneStatusIsMappedAtEachRefresh)
{
    audioInput.status = platform::AudioInput::Restricted;
    start();
    EXPECT_EQ(state().micPermission(), MicPermission::denied);
    EXPECT_EQ(state().onboardingStage(), Stage::needsPermissions);
    EXPECT_EQ(state().hudPhase(), AgentState::HUDPhase::hidden());
    audioInput.status = platform::AudioInput::NotDetermined;
    advance(1000);
    EXPECT_EQ(state().micPermission(), MicPermission::unknown);
    audioInput.status = platform::AudioInput::Authorized;
    advance(1000);
    EXPECT_EQ(state().micPermission(), MicPermission::granted);
    EXPECT_TRUE(controller->modelPreloadStarted());
    settle();
    EXPECT_EQ(state().hudPhase(), AgentState::HUDPhase::idle());
}

TEST_F(CoachWarmupTest, WithoutAChosenModelNothingIsDownloaded)
{
    signIn();
    makeController();
    runSetup();
    EXPECT_EQ(state().onboardingStage(), Stage::needsModel);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] konuşma modeli seçilmedi — indirme başlatılmıyor")));
    EXPECT_FALSE(controller->modelPreloadStarted());
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli hazırlanıyor…"));
    EXPECT_TRUE(recognition.downloads.isEmpty());

    // Choosing one in the panel starts the chain.
    controller->selectWhisperModel(secondVariant());
    settle();
    EXPECT_EQ(recognition.downloads, QStringList{secondVariant()});
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
}

// Without the recognition program no model is worth downloading: the reason
// is published before any choice, a press gives it instead of a promise, and
// the program installed meanwhile is found at the next popover open.
TEST_F(CoachWarmupTest, WithoutTheRecognitionProgramTheReasonComesBeforeAnyChoice)
{
    recognition.missingProgram = QStringLiteral("whisper-server yok");
    signIn();
    makeController();
    runSetup();
    EXPECT_EQ(state().onboardingStage(), Stage::needsModel);
    EXPECT_EQ(state().recognitionUnavailable(), QStringLiteral("whisper-server yok"));
    EXPECT_EQ(logs.filter(QStringLiteral("[Agent.Controller] dikte başlatılamıyor: whisper-server yok")).size(), 1);

    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(state().errorMessage(), QStringLiteral("whisper-server yok"));
    advance(3000);
    EXPECT_EQ(logs.filter(QStringLiteral("dikte başlatılamıyor")).size(), 1);

    recognition.missingProgram.reset();
    controller->beginSessionIfNeeded(false);
    EXPECT_EQ(state().recognitionUnavailable(), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] konuşma tanıma programı bulundu")));
    settle();
    EXPECT_EQ(state().onboardingStage(), Stage::needsModel);
    EXPECT_TRUE(recognition.downloads.isEmpty());
}

// Trying the recognition program may take seconds: the refresh does not
// wait for it. Until the first answer the coach says it is checking; a later
// look keeps the earlier answer up until its own comes.
TEST_F(CoachWarmupTest, TheLookForTheRecognitionProgramDoesNotWaitForIt)
{
    recognition.holdCheck = true;
    signIn();
    makeController();
    runSetup();
    EXPECT_TRUE(state().isCheckingRecognition());
    EXPECT_EQ(state().recognitionUnavailable(), std::nullopt);

    recognition.missingProgram = QStringLiteral("whisper-server yok");
    recognition.releaseCheck();
    settle();
    EXPECT_FALSE(state().isCheckingRecognition());
    EXPECT_EQ(state().recognitionUnavailable(), QStringLiteral("whisper-server yok"));

    controller->beginSessionIfNeeded(false);
    settle();
    EXPECT_FALSE(state().isCheckingRecognition());
    EXPECT_EQ(state().recognitionUnavailable(), QStringLiteral("whisper-server yok"));
    recognition.missingProgram.reset();
    recognition.releaseCheck();
    settle();
    EXPECT_EQ(state().recognitionUnavailable(), std::nullopt);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] konuşma tanıma programı bulundu")));
}

// A load that failed for want of the program is tried again once a press
// finds it, without another choice and without a restart.
TEST_F(CoachWarmupTest, ALoadThatLackedTheProgramRunsOnceItIsThere)
{
    recognition.missingProgram = QStringLiteral("whisper-server yok");
    start(false);
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli yüklenemedi"));
    EXPECT_EQ(state().modelFailure(), QStringLiteral("whisper-server yok"));
    EXPECT_TRUE(recognition.downloads.isEmpty());
    controller->beginSessionIfNeeded(false);
    settle();
    EXPECT_TRUE(recognition.downloads.isEmpty());

    recognition.missingProgram.reset();
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(recognition.downloads, QStringList{firstVariant()});
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(state().modelFailure(), std::nullopt);
}

// A failed load says why, and stays until the user picks a model: the same
// one again (to retry it) or another.
TEST_F(CoachWarmupTest, StageOneFailureSaysWhyAndWaitsForAChoice)
{
    recognition.downloadFailure = QStringLiteral("ağ yok");
    start(false);
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli yüklenemedi"));
    EXPECT_EQ(state().modelFailure(), QStringLiteral("ağ yok"));
    EXPECT_EQ(state().modelProgress(), std::nullopt);
    EXPECT_EQ(state().onboardingStage(), Stage::loadingModel);

    // Refreshes, polls and session starts do not retry.
    controller->refreshOnboardingState();
    controller->beginSessionIfNeeded(false);
    advance(3000);
    EXPECT_EQ(recognition.downloads.size(), 1);
    EXPECT_TRUE(sounds.isEmpty());

    // Nor does waiting: a press says why, and what retries it, with no promise.
    controller->pushToTalkToggle();
    settle();
    EXPECT_EQ(state().errorMessage().value_or(QString()).toStdString(),
              "ağ yok. Yeniden denemek için koç panelindeki model menüsünden modeli yeniden seç.");
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")});
    sounds.clear();

    // The same model chosen again is tried again.
    recognition.downloadFailure = QStringLiteral("hâlâ ağ yok");
    controller->selectWhisperModel(firstVariant());
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] konuşma modeli yeniden deneniyor → ") + firstVariant()));
    settle();
    EXPECT_EQ(recognition.downloads, (QStringList{firstVariant(), firstVariant()}));
    EXPECT_EQ(state().modelFailure(), QStringLiteral("hâlâ ağ yok"));

    recognition.downloadFailure.reset();
    controller->selectWhisperModel(secondVariant());
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli hazırlanıyor…"));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Controller] konuşma modeli değişti → ") + secondVariant()));
    settle();
    EXPECT_EQ(recognition.downloads, (QStringList{firstVariant(), firstVariant(), secondVariant()}));
    EXPECT_EQ(platform::Preferences::standard().stringValue(QStringLiteral("norvel.whisper.model")), secondVariant());
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(state().modelFailure(), std::nullopt);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});

    // Once it works, the model in use chosen again changes nothing.
    controller->selectWhisperModel(secondVariant());
    settle();
    EXPECT_EQ(recognition.downloads.size(), 3);
    EXPECT_FALSE(logged(QStringLiteral("yeniden deneniyor → ") + secondVariant()));
}

// Where no on-device voice can exist, stage 2 never starts: nothing is shown,
// at start-up or at any later session start.
TEST_F(CoachWarmupTest, NoOnDeviceVoiceMeansNoStageTwo)
{
    voiceEngine->available = false;
    start();
    ASSERT_TRUE(waitFor([this] {
        settle();
        return voiceStageOver();
    }));
    for (int i = 0; i < 3; ++i) {
        controller->beginSessionIfNeeded(false);
        controller->refreshOnboardingState();
        settle();
    }
    EXPECT_EQ(state().errorMessage(), std::nullopt);
    EXPECT_EQ(state().ttsStatus(), std::nullopt);
    EXPECT_EQ(voiceEngine->downloads(), 0);
    EXPECT_FALSE(controller->localSpeaker()->isReady());
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
}

// A message shown while the voice model loads (a capture that failed to
// start, say) is newer than the load's failure, which does not replace it.
TEST_F(CoachWarmupTest, AVoiceFailureDoesNotHideANewerMessage)
{
    voiceEngine->gateLoad = true;
    voiceEngine->pipelineFailure = QStringLiteral("no runtime");
    start();
    ASSERT_TRUE(waitFor([this] {
        settle();
        return voiceEngine->downloads() == 1;
    }));
    const QString newer = QStringLiteral("Ses motoru başlatılamadı: cihaz yok");
    state().setErrorMessage(newer);
    voiceEngine->releaseLoad();
    ASSERT_TRUE(waitFor([this] {
        settle();
        return !controller->ttsPreloadStarted();
    }));
    EXPECT_EQ(state().errorMessage(), newer);
}

TEST_F(CoachWarmupTest, StageTwoFailureLeavesTheCoachUsableAndRetriesAtTheNextSession)
{
    voiceEngine->downloadFailure = QStringLiteral("voice download failed");
    start();
    ASSERT_TRUE(waitFor([this] { return state().errorMessage().has_value(); }));
    settle();
    EXPECT_EQ(state().errorMessage(), QStringLiteral("Ses modeli yüklenemedi — sistem sesi kullanılacak."));
    EXPECT_EQ(state().ttsStatus(), std::nullopt);
    EXPECT_EQ(state().ttsProgress(), std::nullopt);
    EXPECT_FALSE(controller->ttsPreloadStarted());
    // Dictation is ready and the ready sound played.
    EXPECT_TRUE(controller->whisperWarmupDone());
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    EXPECT_FALSE(controller->localSpeaker()->isReady());

    // The next session opening retries stage 2.
    voiceEngine->downloadFailure.reset();
    controller->beginSessionIfNeeded(false);
    EXPECT_TRUE(controller->ttsPreloadStarted());
    ASSERT_TRUE(waitFor([this] { return controller->localSpeaker()->isReady() && !state().ttsStatus(); }));
    settle();
    EXPECT_EQ(state().ttsStatus(), std::nullopt);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
}

TEST_F(CoachWarmupTest, StageTwoWaitsForTheRecognitionWarmup)
{
    recognition.holdWarmup = true;
    start();
    controller->beginSessionIfNeeded(false);
    controller->refreshOnboardingState();
    settle();
    EXPECT_FALSE(controller->ttsPreloadStarted());
    EXPECT_EQ(voiceEngine->downloads(), 0);
    recognition.releaseWarmup();
    settle();
    EXPECT_TRUE(controller->ttsPreloadStarted());
}

TEST_F(CoachWarmupTest, ModelSwitchDuringLoadingRestartsTheChainForTheNewModel)
{
    recognition.holdDownload = true;
    start(false);
    EXPECT_EQ(recognition.downloads, QStringList{firstVariant()});

    // Away and back while the first download runs: each abandoned download
    // stops, so there is never more than one, and only the last one loads.
    controller->selectWhisperModel(secondVariant());
    controller->selectWhisperModel(firstVariant());
    settle();
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli hazırlanıyor…"));
    EXPECT_EQ(recognition.downloadsRunning, 1);
    EXPECT_EQ(recognition.maxDownloadsRunning, 1);
    EXPECT_EQ(recognition.cancelledDownloads, int(recognition.downloads.size()) - 1);
    EXPECT_EQ(recognition.downloads.last(), firstVariant());

    recognition.releaseDownload();
    settle();
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    EXPECT_TRUE(controller->transcriber()->isReady());
    EXPECT_EQ(recognition.pipelines, 1);
    EXPECT_EQ(WhisperTranscriber::selectedModel()->variant, firstVariant());
}

// The first model's server is still starting when the user switches; it
// comes up only after the new model is ready and warmed, and counts for
// nothing.
TEST_F(CoachWarmupTest, AnAbandonedLoadThatAnswersLateChangesNothing)
{
    recognition.pipelinesToHold = 1;
    start();
    controller->selectWhisperModel(secondVariant());
    settle();
    ASSERT_TRUE(waitFor([this] {
        settle();
        return voiceStageOver();
    }));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    recordStatuses();

    recognition.releasePipelines();
    settle();
    EXPECT_TRUE(statuses.isEmpty()) << statuses.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
}

TEST_F(CoachWarmupTest, ProgressArrivingAfterTheLoadAnsweredChangesNothing)
{
    // The values are posted from the download's thread and reach the main
    // thread only after the load has finished: a late "indiriliyor" must not
    // keep the coach in loading (and push-to-talk refused) for good.
    recognition.progressFromAnotherThread = true;
    start(false);
    settle();
    EXPECT_EQ(state().modelStatus(), std::nullopt);
    EXPECT_EQ(state().modelProgress(), std::nullopt);
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_TRUE(controller->whisperWarmupDone());
}

TEST_F(CoachWarmupTest, AnEarlierModelsLateWarmupDoesNotCountForTheNewChoice)
{
    recognition.holdWarmup = true;
    start();
    EXPECT_EQ(state().ttsStatus(), QStringLiteral("Modeller ısınıyor…"));

    recognition.holdDownload = true;
    controller->selectWhisperModel(secondVariant());
    settle();
    EXPECT_EQ(recognition.downloads, QStringList{secondVariant()});

    // The first model's warm-up ends while the second one downloads.
    recognition.holdWarmup = false;
    recognition.releaseWarmup();
    settle();
    EXPECT_FALSE(controller->whisperWarmupDone());
    EXPECT_FALSE(controller->ttsPreloadStarted());
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_EQ(state().modelStatus(), QStringLiteral("Konuşma modeli hazırlanıyor…"));
    EXPECT_EQ(state().onboardingStage(), Stage::loadingModel);

    recognition.holdDownload = false;
    recognition.releaseDownload();
    settle();
    EXPECT_TRUE(controller->whisperWarmupDone());
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
}

TEST_F(CoachWarmupTest, ModelSwitchAfterReadyPlaysTheSoundAgain)
{
    start();
    ASSERT_TRUE(waitFor([this] { return voiceStageOver(); }));
    settle();
    EXPECT_EQ(sounds.size(), 1);

    controller->selectWhisperModel(secondVariant());
    EXPECT_EQ(state().onboardingStage(), Stage::loadingModel);
    settle();
    EXPECT_EQ(recognition.downloads, QStringList{secondVariant()});
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("Glass"), QStringLiteral("Glass")}));
}

TEST_F(CoachWarmupTest, DeletingModelsRefusesTheOneInUse)
{
    recognition.holdDownload = true;
    start(false);
    installModel(secondVariant());

    // During loading: the chosen model is refused, another one goes.
    controller->deleteWhisperModel(firstVariant());
    EXPECT_EQ(state().errorMessage(), QStringLiteral("Kullanımdaki model silinemez — önce diğer modele geç."));
    const QDateTime before = state().modelStorageStamp();
    clock.advanceMs(10);
    controller->deleteWhisperModel(secondVariant());
    EXPECT_FALSE(QFileInfo::exists(*WhisperTranscriber::modelFolder(secondVariant())));
    EXPECT_GT(state().modelStorageStamp(), before);
    EXPECT_FALSE(WhisperTranscriber::installedBytes(secondVariant()));

    recognition.holdDownload = false;
    recognition.releaseDownload();
    settle();
    EXPECT_EQ(state().onboardingStage(), Stage::ready);
}

TEST_F(CoachWarmupTest, WithNoModelSelectedAnyModelMayBeDeleted)
{
    signIn();
    makeController();
    runSetup();
    ASSERT_FALSE(WhisperTranscriber::selectedModel());
    const QDateTime before = state().modelStorageStamp();
    clock.advanceMs(10);
    controller->deleteWhisperModel(firstVariant());
    EXPECT_EQ(state().errorMessage(), std::nullopt);
    EXPECT_GT(state().modelStorageStamp(), before);

    // An installed model counts as the selection once no choice is stored.
    installModel(secondVariant());
    controller->deleteWhisperModel(secondVariant());
    EXPECT_EQ(state().errorMessage(), QStringLiteral("Kullanımdaki model silinemez — önce diğer modele geç."));
    EXPECT_TRUE(WhisperTranscriber::installedBytes(secondVariant()));
}

TEST_F(CoachWarmupTest, PermissionButtonsAskAndOpenTheSettings)
{
    audioInput.status = platform::AudioInput::NotDetermined;
    audioInput.grant = false;
    start();
    controller->requestPermissions();
    EXPECT_EQ(state().micPermission(), MicPermission::unknown); // a task of its own
    settle();
    EXPECT_EQ(state().micPermission(), MicPermission::denied);
    EXPECT_EQ(state().errorMessage(),
              QStringLiteral("Mikrofon izni reddedildi. Ayarlar → Gizlilik → Mikrofon altından Norvel'yı aç."));

    audioInput.grant = true;
    audioInput.status = platform::AudioInput::Authorized;
    controller->requestPermissions();
    settle();
    EXPECT_EQ(state().micPermission(), MicPermission::granted);
    EXPECT_TRUE(controller->modelPreloadStarted());

    controller->openSystemMicrophoneSettings();
    controller->openAccessibilitySettings();
    EXPECT_EQ(openedPanes, (QList<Pane>{Pane::microphone, Pane::accessibility}));
}

// Without a stand-in, the two settings buttons start the desktop's own
// settings program at the matching pane, whichever desktop it is (here the
// only one installed is KDE's).
TEST_F(CoachWarmupTest, SettingsButtonsOpenTheDesktopsOwnSettings)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString calls = bin.filePath(QStringLiteral("calls"));
    {
        QFile program(bin.filePath(QStringLiteral("systemsettings")));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(calls).toUtf8());
        program.close();
        ASSERT_TRUE(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    test::ScopedEnv path("PATH", bin.path().toUtf8());

    AgentController::Dependencies deps;
    deps.recognitionEngine = recognition.engine();
    deps.speechEngine = voiceEngine;
    deps.speechManager = speech.get();
    AgentController coach(std::move(deps));
    coach.openAccessibilitySettings();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(calls).size() > 0; }));
    coach.openSystemMicrophoneSettings();
    const auto lines = [&] {
        QFile file(calls);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                              : QStringList();
    };
    ASSERT_TRUE(waitFor([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("kcm_access"), QStringLiteral("kcm_pulseaudio")}));
}

} // namespace

// Something the recognition engine has to tell the user about the model in
// use (another program on the machine drove its server) shows in the panel.
TEST_F(CoachWarmupTest, AnEngineNoticeAboutTheModelInUseShowsInThePanel)
{
    start();
    ASSERT_TRUE(waitFor([this] {
        settle();
        return controller->whisperWarmupDone();
    }));
    ASSERT_EQ(recognition.noticeHandlers.size(), 1);
    const QString notice = QStringLiteral("Bu bilgisayardaki başka bir program konuşma tanıma sunucusuna başka bir "
                                          "model yükletti; sunucu seçtiğin modelle yeniden başlatıldı.");
    recognition.noticeHandlers.first()(notice);
    EXPECT_EQ(state().errorMessage(), notice);
}
