#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "coachui/AgentView.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"

#include "Screens.h"
#include "ui/PopoverTestBase.h"
#include "ui/TestCoach.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;

class CoachPanelScreensTest : public PopoverTestBase
{
};

void putModelOnDisk(int index)
{
    const auto folder = WhisperTranscriber::modelFolder(WhisperTranscriber::catalog().at(index).variant);
    ASSERT_TRUE(folder.has_value());
    QDir().mkpath(*folder);
    QFile config(*folder + QStringLiteral("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{}");
    QFile weights(*folder + QStringLiteral("/model.bin"));
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    weights.write(QByteArray(1'500'000, '\0'));
}

QString missingServer()
{
    return QStringLiteral("Konuşma tanıma için whisper.cpp'nin whisper-server programı gerekli, ama bulunamadı. "
                          "README'deki gibi derleyip ~/.local/bin/whisper-server olarak kurun ya da tam yolunu "
                          "\"norvel.whisper.server\" ayarına yazın.");
}

// Every stage of the coach panel inside the tray popover, pictured, with the
// contrast of every text against what it is painted on; in the light theme
// and then in a dark one.
TEST_F(CoachPanelScreensTest, EveryStageOfThePanel)
{
    for (const bool dark : {false, true}) {
        std::optional<DarkPalette> darkPalette;
        if (dark)
            darkPalette.emplace();
        // Where the chosen model is: on disk, being downloaded (chosen, not on
        // disk yet), or none chosen (a model on disk would count as chosen).
        enum class Model { onDisk, downloading, none };
        const struct
        {
            const char *name;
            Stage stage;
            std::function<void(AgentState &)> arrange;
            Model model = Model::onDisk;
            const char *note = nullptr; // a text the panel shows
            bool signInWithoutBrowser = false; // the sign-in clicked where no browser opens
        } cases[] = {
            {"coach-panel-sign-in", Stage::needsLogin, [](AgentState &) {}},
            {"coach-panel-sign-in-no-browser", Stage::needsLogin, [](AgentState &) {}, Model::onDisk,
             "Tarayıcı açılamadı.", true},
            {"coach-panel-permissions", Stage::needsPermissions,
             [](AgentState &s) {
                 s.setMicPermission(MicPermission::denied);
                 s.setHasAccessibility(false);
             }},
            {"coach-panel-permissions-mic-granted", Stage::needsPermissions,
             [](AgentState &s) {
                 s.setMicPermission(MicPermission::granted);
                 s.setHasAccessibility(false);
             }},
            {"coach-panel-model-choice", Stage::needsModel, [](AgentState &) {}, Model::none},
            {"coach-panel-no-recognition-program", Stage::needsModel,
             [](AgentState &s) { s.setRecognitionUnavailable(missingServer()); }, Model::none},
            {"coach-panel-model-download", Stage::loadingModel,
             [](AgentState &s) {
                 s.setModelStatus(QStringLiteral("Konuşma modeli indiriliyor… (1/2)"));
                 s.setModelProgress(0.427);
             },
             Model::downloading, " GB) indiriliyor. İndirme tek seferlik."},
            // A failure the model menu comes with: only a new choice retries it.
            {"coach-panel-model-failed", Stage::loadingModel,
             [](AgentState &s) {
                 s.setModelFailure(QStringLiteral(
                     "whisper-server başlatılamadı (çıkış kodu 3: error: failed to initialize whisper context)."));
                 s.setModelStatus(QStringLiteral("Konuşma modeli yüklenemedi"));
             }},
            {"coach-panel-ready", Stage::ready, [](AgentState &s) { s.setTtsVoice(std::nullopt); }},
            {"coach-panel-ready-busy", Stage::ready,
             [](AgentState &s) {
                 s.setMicState(MicState::listening);
                 s.setLiveTranscript(QStringLiteral("I would like to practice my presentation for tomorrow"));
                 s.setLastReply(QStringLiteral("Great idea! Start with one sentence about the goal of your talk, "
                                               "and I will help you make it clearer."));
                 s.setComposerText(QStringLiteral("How do I say 'sunum' in English?"));
                 s.setTtsStatus(QStringLiteral("Ses modeli indiriliyor… (2/2)"));
                 s.setTtsProgress(0.64);
                 s.setSpeechRate(0.6f);
                 s.setErrorMessage(QStringLiteral("Ses modeli yüklenemedi — sistem sesi kullanılacak."));
             }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            Keychain::resetForTesting();
            storeSession(Session::Fresh);
            std::unique_ptr<AppState> appState(makeAppState());
            HotkeySettings hotkeys;
            UpdateController updater;
            TestCoach testCoach;
            std::unique_ptr<AgentController> coach(testCoach.make());
            coach->setHotkeySettings(&hotkeys);
            TestCoach::setStage(*coach, c.stage);
            const QString variant = WhisperTranscriber::catalog().at(0).variant;
            if (c.model == Model::onDisk)
                putModelOnDisk(0);
            else
                QDir(*WhisperTranscriber::modelFolder(variant)).removeRecursively();
            if (c.model == Model::downloading)
                platform::Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), variant);
            else
                platform::Preferences::standard().remove(QStringLiteral("norvel.whisper.model"));
            c.arrange(*coach->state());
            coach->state()->setModelStorageStamp(QDateTime::currentDateTimeUtc());

            auto *view = new MenuBarView(
                appState.get(), &hotkeys, coach.get(), [] {}, &updater);
            PopoverWindow popover(view);
            popover.showAt(QRect(400, 0, 24, 24));
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            auto *panel = qobject_cast<AgentView *>(view->coachPanel());
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->shownStage(), c.stage);
            if (c.signInWithoutBrowser) {
                AuthManager noBrowser(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return false; });
                coach->setAuthManager(&noBrowser);
                panel->signInButton()->click();
                coach->setAuthManager(nullptr);
                for (int i = 0; i < 10; ++i)
                    QCoreApplication::processEvents();
            }
            if (c.note) {
                const QList<QLabel *> labels = panel->findChildren<QLabel *>();
                EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const QLabel *label) {
                    return label->isVisible() && label->text().contains(QString::fromUtf8(c.note));
                }));
            }

            const QString path =
                saveScreen(&popover, QString::fromLatin1(c.name) + (dark ? QStringLiteral("-dark") : QString()));
            EXPECT_FALSE(QImage(path).isNull());
            QString worst;
            EXPECT_GE(lowestLabelContrast(panel, &worst), 4.5) << worst.toStdString();
            popover.hide();
        }
    }
}

// The popover opened right after launch: the coach was ready, with its
// greeting, and its panel refreshed before the popover was ever laid out (a
// panel a child's default width wide, where the greeting wraps to the reply
// box's cap); the popover opens, and a reply that fills the box at the real
// width arrives while it is open. The panel fits, its microphone and send
// buttons whole.
TEST_F(CoachPanelScreensTest, FirstOpenAfterLaunch)
{
    storeSession(Session::Fresh);
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    UpdateController updater;
    TestCoach testCoach;
    std::unique_ptr<AgentController> coach(testCoach.make());
    coach->setHotkeySettings(&hotkeys);
    TestCoach::setStage(*coach, Stage::ready);
    putModelOnDisk(0);
    AgentState &state = *coach->state();
    state.setLastReply(QStringLiteral("Hi! I am your English coach. Tell me about your day, or pick a topic you "
                                      "would like to practise, and we can start."));
    auto *view = new MenuBarView(
        appState.get(), &hotkeys, coach.get(), [] {}, &updater);
    PopoverWindow popover(view);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    popover.showAt(QRect(400, 0, 24, 24));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QString reply;
    for (int i = 0; i < 6; ++i)
        reply += QStringLiteral("Sounds good! Tell me three things you did this morning, and try to use the past "
                                "tense for each of them. ");
    state.setLastReply(reply.trimmed());
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    auto *panel = qobject_cast<AgentView *>(view->coachPanel());
    ASSERT_NE(panel, nullptr);
    const QString path = saveScreen(&popover, QStringLiteral("coach-panel-first-open"));
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_EQ(popover.height(), view->hasHeightForWidth() ? view->heightForWidth(PopoverWindow::popoverWidth)
                                                          : view->sizeHint().height());
    for (QWidget *control : {static_cast<QWidget *>(panel->micButton()), static_cast<QWidget *>(panel->sendButton())})
        EXPECT_LE(control->mapTo(&popover, QPoint(0, control->height())).y(), popover.height());
    QString worst;
    EXPECT_GE(lowestLabelContrast(panel, &worst), 4.5) << worst.toStdString();
}

} // namespace
