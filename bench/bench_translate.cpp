// From a new selection to its word candidates on screen: the intake's writes,
// language detection, the two tasks, the token, the translation and candidate
// answers, the filter and the published writes. The web service is an instant
// stand-in (answers ready at once), so the figure is the model's own cost; a
// second run goes through HTTP to the loopback fake service for comparison.

#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "shell/PermissionMonitor.h"
#include "translate/AppState.h"

#include "support/FakeWebService.h"
#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

using namespace norvel;

namespace {

const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank today.");

std::vector<SentenceChunkItem> candidateItems()
{
    std::vector<SentenceChunkItem> items;
    for (const QString &w : sentence.split(u' '))
        items.push_back(SentenceChunkItem{w, QStringLiteral("word"), 0, 0, QStringLiteral("anlam"), QStringLiteral("llm")});
    return items;
}

QCoro::Task<TranslateResponse> translatedNow(TranslateRequest request)
{
    co_return TranslateResponse{QStringLiteral("Hızlı kahverengi tilki bugün nehir kıyısında tembel köpeğin üstünden atlar."),
                                request.sourceLang, request.targetLang};
}

QCoro::Task<SentenceChunkResponse> chunkedNow(SentenceChunkRequest request)
{
    co_return SentenceChunkResponse{request.sentence, candidateItems(), true, false};
}

void storeSession()
{
    StoredAuth auth;
    auth.idToken = QStringLiteral("id-token");
    auth.userId = QStringLiteral("user-1");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    Keychain::save(auth.encode());
}

AppState::Dependencies dependencies(AppState::Services services)
{
    AppState::Dependencies deps;
    deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
    deps.permissionMonitor = new PermissionMonitor([] { return true; });
    deps.services = std::move(services);
    // No own provider: the bench measures the service route.
    deps.services.resolveOwnProvider = [](const QString &) { return std::optional<LocalAI::Config>(); };
    return deps;
}

// One selection after another, alternating two texts, each until its
// candidates are published.
void runIntakes(benchmark::State &state, AppState &model)
{
    const QString texts[2] = {sentence, sentence + QStringLiteral(" Again.")};
    int i = 0;
    for (auto _ : state) {
        QEventLoop loop;
        auto done = QObject::connect(&model, &AppState::chipsLoadingChanged, &loop, [&] {
            if (!model.chipsLoading() && !model.translationLoading())
                loop.quit();
        });
        auto done2 = QObject::connect(&model, &AppState::translationLoadingChanged, &loop, [&] {
            if (!model.chipsLoading() && !model.translationLoading())
                loop.quit();
        });
        model.handleSelectedText(texts[i++ % 2], std::nullopt);
        loop.exec();
        QObject::disconnect(done);
        QObject::disconnect(done2);
        if (model.candidateChips().size() < 10) {
            state.SkipWithError("candidates missing");
            return;
        }
    }
}

void BM_IntakeToCandidates_InstantService(benchmark::State &state)
{
    test::MemorySecretStore keyring;
    storeSession();
    AppState::Services services;
    services.translate = [](TranslateRequest r, QString, platform::CancelToken) { return translatedNow(std::move(r)); };
    services.chunkSentence = [](SentenceChunkRequest r, QString, platform::CancelToken) {
        return chunkedNow(std::move(r));
    };
    AppState model(dependencies(std::move(services)));
    runIntakes(state, model);
}
BENCHMARK(BM_IntakeToCandidates_InstantService)->Unit(benchmark::kMicrosecond);

void BM_IntakeToCandidates_LoopbackService(benchmark::State &state)
{
    test::MemorySecretStore keyring;
    storeSession();
    test::FakeWebService web;
    if (!web.listen()) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    nlohmann::json chunks = nlohmann::json::array();
    for (const SentenceChunkItem &item : candidateItems())
        chunks.push_back({{"text", item.text.toStdString()}, {"type", "word"}, {"start", 0}, {"end", 1}, {"source", "llm"}});
    web.route("POST", "/api/v1/sentence/chunk",
              test::FakeWebService::Answer::json(
                  200, QByteArray::fromStdString(nlohmann::json{{"sentence", sentence.toStdString()},
                                                                {"chunks", chunks},
                                                                {"cache_hit", true},
                                                                {"llm_used", false}}
                                                     .dump())));
    web.route("POST", "/api/v1/translate",
              test::FakeWebService::Answer::json(200, R"({"text":"Hızlı tilki","source_lang":"en","target_lang":"tr"})"));
    test::ScopedEnv env("NORVEL_API_BASE", web.origin().toUtf8());
    AppState model(dependencies({}));
    runIntakes(state, model);
}
BENCHMARK(BM_IntakeToCandidates_LoopbackService)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
