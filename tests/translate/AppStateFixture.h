#pragma once

#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "backend/UnicodeText.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "shell/PermissionMonitor.h"
#include "translate/AppState.h"

#include "support/FakeWebService.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace norvel::test {

using Answer = FakeWebService::Answer;

// A model wired to the loopback service (and, for the own provider, to the
// fake Messages API on the same server), a session in the real keyring, a
// manual clock for the retry pause and a log of every published write.
class AppStateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        api = std::make_unique<ScopedEnv>("NORVEL_API_BASE", web.origin().toUtf8());
        platform::Preferences::resetStandard();
        platform::Preferences::standard().removeAll();
        Keychain::resetForTesting();
        Keychain::remove();
        Keychain::byoDeleteAll();
        platform::Log::setSink([this](const QString &line) {
            if (line.startsWith(QStringLiteral("[AppState]")))
                logLines << line;
        });
    }

    void TearDown() override
    {
        state.reset();
        platform::Log::setSink(nullptr);
        Keychain::remove();
        Keychain::byoDeleteAll();
        platform::Preferences::standard().removeAll();
        platform::Preferences::resetStandard();
    }

    void signIn()
    {
        StoredAuth auth;
        auth.idToken = QStringLiteral("id-token");
        auth.userId = QStringLiteral("user-1");
        auth.expiresAt = clock.nowUtc().addSecs(3600);
        auth.refreshToken = QStringLiteral("refresh");
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    // Builds the model (after the session is stored, as at process start).
    AppState &make(AppState::Services services = {})
    {
        AppState::Dependencies deps;
        deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
        deps.permissionMonitor = new PermissionMonitor([] { return true; });
        deps.preferences = &domain;
        deps.services = std::move(services);
        state = std::make_unique<AppState>(std::move(deps));
        record(*state);
        return *state;
    }

    // Every published write as "field=value", in order; "signOut" when the
    // session goes.
    void record(AppState &s)
    {
        const auto opt = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("∅"); };
        const auto flag = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
        const auto add = [this](auto signal, const char *name, std::function<QString()> value) {
            QObject::connect(state.get(), signal, state.get(),
                             [this, name, value] { writes << QString::fromLatin1(name) + u'=' + value(); });
        };
        AppState *p = &s;
        add(&AppState::selectedTextChanged, "selectedText", [p] { return p->selectedText(); });
        add(&AppState::contextSentenceChanged, "contextSentence", [p] { return p->contextSentence(); });
        add(&AppState::sourceURLChanged, "sourceURL", [p] { return p->sourceURL(); });
        add(&AppState::candidateChipsChanged, "candidateChips",
            [p] { return p->candidateChips().join(QLatin1Char('|')); });
        add(&AppState::translationChanged, "translation", [p, opt] { return opt(p->translation()); });
        add(&AppState::translationErrorChanged, "translationError", [p, opt] { return opt(p->translationError()); });
        add(&AppState::translationLoadingChanged, "translationLoading", [p, flag] { return flag(p->translationLoading()); });
        add(&AppState::detectedLangChanged, "detectedLang", [p] { return p->detectedLang(); });
        add(&AppState::lastResultChanged, "lastResult", [p] {
            if (!p->lastResult())
                return QStringLiteral("∅");
            return p->lastResult()->isSuccess() ? QStringLiteral("success")
                                                : QStringLiteral("failure:") + p->lastResult()->failureMessage();
        });
        add(&AppState::saveErrorChanged, "saveError", [p, opt] { return opt(p->saveError()); });
        add(&AppState::savingChanged, "saving", [p, flag] { return flag(p->saving()); });
        add(&AppState::selectionErrorChanged, "selectionError", [p] {
            if (!p->selectionError())
                return QStringLiteral("∅");
            return *p->selectionError() == SelectionFailure::empty ? QStringLiteral("empty")
                                                                   : QStringLiteral("accessibilityDenied");
        });
        add(&AppState::chipsLoadingChanged, "chipsLoading", [p, flag] { return flag(p->chipsLoading()); });
        add(&AppState::chipsErrorChanged, "chipsError", [p, opt] { return opt(p->chipsError()); });
        QObject::connect(s.authManager(), &AuthManager::authChanged, state.get(), [this, p] {
            if (!p->authManager()->auth())
                writes << QStringLiteral("signOut");
        });
    }

    // The writes of the given fields only, in order.
    QStringList writesOf(const QStringList &fields) const
    {
        QStringList out;
        for (const QString &w : writes)
            if (fields.contains(w.section(u'=', 0, 0)))
                out << w;
        return out;
    }

    bool idle() const { return !state->translationLoading() && !state->chipsLoading(); }

    QList<FakeWebService::Request> requestsTo(const QString &path) const
    {
        QList<FakeWebService::Request> out;
        for (const auto &r : web.requests())
            if (r.path == path)
                out << r;
        return out;
    }

    static nlohmann::json body(const FakeWebService::Request &r)
    {
        return nlohmann::json::parse(r.body.constData(), r.body.constData() + r.body.size());
    }

    static QString text(const nlohmann::json &j) { return QString::fromStdString(j.get<std::string>()); }

    static QByteArray translated(const QString &text)
    {
        return QByteArray::fromStdString(
            nlohmann::json{{"text", text.toStdString()}, {"source_lang", "x"}, {"target_lang", "y"}}.dump());
    }

    static QByteArray chunks(const QStringList &texts)
    {
        nlohmann::json items = nlohmann::json::array();
        for (const QString &t : texts)
            items.push_back({{"text", t.toStdString()}, {"type", "word"}, {"start", 0}, {"end", 1}, {"source", "llm"}});
        return QByteArray::fromStdString(
            nlohmann::json{{"sentence", "s"}, {"chunks", items}, {"cache_hit", false}, {"llm_used", true}}.dump());
    }

    ManualClock clock;
    FakeWebService web;
    std::unique_ptr<ScopedEnv> api;
    QTemporaryDir dir;
    // The model's own preference domain, apart from the process's standard one.
    platform::Preferences domain{dir.filePath(QStringLiteral("own-domain.json"))};
    std::unique_ptr<AppState> state;
    QStringList writes;
    QStringList logLines;
};

} // namespace norvel::test
