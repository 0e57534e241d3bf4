#pragma once

#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "platform/Preferences.h"
#include "shell/PermissionMonitor.h"
#include "translate/AppState.h"
#include "voice/SpeechManager.h"

#include "support/MemorySecretStore.h"
#include "support/ScriptedSystemSynthesizer.h"

#include <QDateTime>
#include <QDir>
#include <QCoro/QCoroTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace norvel::test {

// A translation model the popup's views can be shown against: a session in a
// keyring in memory, its own preference file, a save that waits until the
// test lets it answer, and a system-voice speaker whose synthesizer the test
// drives.
class PopupFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keychain::resetForTesting();
        prefs = std::make_unique<platform::Preferences>(QDir::homePath() + QStringLiteral("/popup-prefs.json"));
        synth = new ScriptedSystemSynthesizer;
        speech = std::make_unique<SpeechManager>(std::unique_ptr<platform::SystemSynthesizer>(synth));
    }

    void TearDown() override
    {
        appState.reset();
        Keychain::resetForTesting();
    }

    void signIn()
    {
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        auth.email = QStringLiteral("ayse@example.com");
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    // A fresh model; signedIn stores a session first.
    AppState *makeAppState(bool signedIn = true)
    {
        Keychain::resetForTesting();
        Keychain::remove();
        if (signedIn)
            signIn();
        AppState::Dependencies deps;
        deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [this](const QUrl &url) {
            opened << url;
            return true;
        });
        deps.permissionMonitor = new PermissionMonitor([] { return true; });
        deps.preferences = prefs.get();
        deps.services.saveWords = [this](WordsBatchRequest request, QString) -> QCoro::Task<WordsBatchResponse> {
            savedRequests.push_back(request);
            // Answered once the test gives the answer.
            while (!saveAnswer)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return *saveAnswer;
        };
        appState = std::make_unique<AppState>(deps);
        return appState.get();
    }

    // A selection as the model holds it once its requests are done.
    void showSelection(const QString &text, const QString &lang, std::optional<QString> translation,
                       QStringList chips = {})
    {
        appState->setSelectedText(text);
        appState->setContextSentence(text);
        appState->setDetectedLang(lang);
        appState->setTranslation(translation);
        appState->setTranslationLoading(false);
        appState->setTranslationError(std::nullopt);
        appState->setCandidateChips(chips);
        appState->setChipsLoading(false);
        appState->setChipsError(std::nullopt);
    }

    // Lets a waiting save answer with response.
    void answerSave(WordsBatchResponse response)
    {
        saveAnswer = std::move(response);
    }

    MemorySecretStore store;
    std::unique_ptr<platform::Preferences> prefs;
    ScriptedSystemVoices voices{{
        {QStringLiteral("v.en"), QStringLiteral("English"), QStringLiteral("en-US"), platform::SpeechVoice::Quality::Default},
        {QStringLiteral("v.tr"), QStringLiteral("Turkish"), QStringLiteral("tr-TR"), platform::SpeechVoice::Quality::Default},
    }};
    ScriptedSystemSynthesizer *synth = nullptr;
    std::unique_ptr<SpeechManager> speech;
    std::unique_ptr<AppState> appState;
    QList<QUrl> opened;
    std::vector<WordsBatchRequest> savedRequests;
    std::optional<WordsBatchResponse> saveAnswer;
};

} // namespace norvel::test
