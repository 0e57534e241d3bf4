#include "AppStateFixture.h"

#include "backend/NorvelAPI.h"

using namespace norvel;
using norvel::test::Answer;

namespace {

const QStringList translationFields = {QStringLiteral("translation"), QStringLiteral("translationError"),
                                       QStringLiteral("translationLoading")};
const QStringList chipFields = {QStringLiteral("candidateChips"), QStringLiteral("chipsError"),
                                QStringLiteral("chipsLoading")};

class TranslationRequestsTest : public test::AppStateFixture
{
protected:
    void setUpOwnProvider()
    {
        platform::Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("anthropic"));
        platform::Preferences::standard().setString(QStringLiteral("norvel.byo.baseurl.anthropic"), web.origin());
        ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-own")));
    }

    // The service's translation with a short time-out, so a stalled answer
    // times out in the transport as the 25 s one would.
    static AppState::Services shortTimeout()
    {
        AppState::Services services;
        services.translate = [](TranslateRequest request, QString token, platform::CancelToken cancel) {
            return NorvelAPI::request<TranslateResponse, TranslateRequest>(
                QStringLiteral("/api/v1/translate"), QStringLiteral("POST"), std::move(request), std::move(token),
                NorvelAPI::byoHeaders(), 0.3, std::move(cancel));
        };
        return services;
    }
};

TEST_F(TranslationRequestsTest, OwnProviderFirstThenTheService)
{
    struct Row
    {
        const char *why;
        Answer own;
        QString translation;
        int serviceRequests;
        int logLines;
    };
    const Row rows[] = {
        {"own answer, trimmed", Answer::json(200, R"({"content":[{"type":"text","text":"  Merhaba dünya\n"}]})"),
         QStringLiteral("Merhaba dünya"), 0, 0},
        {"blank own answer: the service, silently", Answer::json(200, R"({"content":[{"type":"text","text":" \n"}]})"),
         QStringLiteral(" servisten "), 1, 0},
        {"own provider fails: one log line, then the service", Answer::json(500, R"({"error":"down"})"),
         QStringLiteral(" servisten "), 1, 1},
    };
    signIn();
    setUpOwnProvider();
    web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral(" servisten "))));
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("world")})));
    AppState &s = make();
    for (const Row &row : rows) {
        web.clearRequests();
        logLines.clear();
        web.route("POST", "/v1/messages", row.own);
        s.handleSelectedText(QStringLiteral("Hello world"), std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return idle(); })) << row.why;
        EXPECT_EQ(s.translation(), row.translation) << row.why;
        EXPECT_EQ(s.translationError(), std::nullopt) << row.why;
        EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/translate")).size(), row.serviceRequests) << row.why;

        const auto own = requestsTo(QStringLiteral("/v1/messages"));
        ASSERT_EQ(own.size(), 1) << row.why;
        EXPECT_EQ(own[0].header("x-api-key"), QByteArray("sk-ant-own"));
        const nlohmann::json sent = body(own[0]);
        EXPECT_EQ(sent["max_tokens"], 1024) << row.why;
        EXPECT_EQ(sent["model"], "claude-sonnet-4-6") << row.why;
        EXPECT_FALSE(sent.contains("system")) << row.why;
        EXPECT_EQ(text(sent["messages"][0]["content"]),
                  LocalAI::translatePrompt(QStringLiteral("Hello world"), QStringLiteral("en"), QStringLiteral("tr")));

        ASSERT_EQ(logLines.size(), row.logLines) << row.why;
        if (row.logLines) {
            EXPECT_TRUE(logLines[0].startsWith(QStringLiteral("[AppState] BYO çeviri başarısız — backend'e düşülüyor: ")))
                << logLines[0].toStdString();
        }
    }
}

TEST_F(TranslationRequestsTest, TimeOutShowsItsTextAndIsRetriedOnceAfterThePause)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::stall());
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("Hello")})));
    AppState &s = make(shortTimeout());
    s.handleSelectedText(QStringLiteral("Hello there"), std::nullopt);

    ASSERT_TRUE(test::waitUntil([&] { return s.translationError().has_value(); }));
    EXPECT_EQ(s.translationError(), QStringLiteral("Çeviri zaman aşımı"));
    EXPECT_TRUE(s.translationLoading());
    clock.advanceMs(1999);
    test::spin(100);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/translate")).size(), 1);
    clock.advanceMs(1);
    ASSERT_TRUE(test::waitUntil([&] { return !s.translationLoading(); }));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/translate")).size(), 2);
    EXPECT_EQ(writesOf(translationFields), (QStringList{
                                                QStringLiteral("translation=∅"),
                                                QStringLiteral("translationError=∅"),
                                                QStringLiteral("translationLoading=true"),
                                                QStringLiteral("translationError=Çeviri zaman aşımı"),
                                                QStringLiteral("translationError=Çeviri zaman aşımı"),
                                                QStringLiteral("translationLoading=false"),
                                            }));
    // An English selection's candidates are not held up by its translation.
    EXPECT_EQ(s.candidateChips(), QStringList{QStringLiteral("Hello")});
}

TEST_F(TranslationRequestsTest, RetrySuccessReplacesTheFirstFailure)
{
    signIn();
    int calls = 0;
    web.route("POST", "/api/v1/translate", [&](const test::FakeWebService::Request &) {
        return ++calls == 1 ? Answer::json(500, "boom") : Answer::json(200, translated(QStringLiteral("tamam")));
    });
    int chunkCalls = 0;
    web.route("POST", "/api/v1/sentence/chunk", [&](const test::FakeWebService::Request &) {
        return ++chunkCalls == 1 ? Answer::json(502, "gateway") : Answer::json(200, chunks({QStringLiteral("a"), QStringLiteral("the")}));
    });
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("All right"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return s.translationError() && s.chipsError(); }));
    EXPECT_EQ(s.translationError(), QStringLiteral("HTTP 500: boom"));
    EXPECT_EQ(s.chipsError(), QStringLiteral("Kelimeler alınamadı"));
    EXPECT_TRUE(s.translationLoading());
    EXPECT_TRUE(s.chipsLoading());
    clock.advanceMs(2000);
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(writesOf(translationFields).mid(3), (QStringList{
                                                       QStringLiteral("translationError=HTTP 500: boom"),
                                                       QStringLiteral("translation=tamam"),
                                                       QStringLiteral("translationError=∅"),
                                                       QStringLiteral("translationLoading=false"),
                                                   }));
    // Every candidate filtered away: the list stays empty with its message.
    EXPECT_EQ(writesOf(chipFields).mid(3), (QStringList{
                                                QStringLiteral("chipsError=Kelimeler alınamadı"),
                                                QStringLiteral("candidateChips="),
                                                QStringLiteral("chipsError=Kelime adayı bulunamadı"),
                                                QStringLiteral("chipsLoading=false"),
                                            }));
}

TEST_F(TranslationRequestsTest, TurkishSelectionAsksCandidatesWithItsEnglishTranslation)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("The weather is nice"))));
    std::optional<QString> translationWhenAsked;
    web.route("POST", "/api/v1/sentence/chunk", [&](const test::FakeWebService::Request &) {
        translationWhenAsked = state->translation();
        return Answer::json(200, chunks({QStringLiteral("weather"), QStringLiteral("nice")}));
    });
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Hava çok güzel"), std::nullopt);
    EXPECT_TRUE(s.chipsLoading());
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));

    EXPECT_EQ(translationWhenAsked, QStringLiteral("The weather is nice"));
    const auto ch = requestsTo(QStringLiteral("/api/v1/sentence/chunk"));
    ASSERT_EQ(ch.size(), 1);
    EXPECT_EQ(body(ch[0]), (nlohmann::json{{"sentence", "The weather is nice"}}));
    EXPECT_EQ(body(requestsTo(QStringLiteral("/api/v1/translate")).value(0))["target_lang"], "en");
    EXPECT_EQ(s.englishText(), QStringLiteral("The weather is nice"));
    EXPECT_EQ(s.turkishText(), QStringLiteral("Hava çok güzel"));
    // The candidate writes follow the translation's.
    const QStringList after = writes.mid(writes.indexOf(QStringLiteral("detectedLang=tr")) + 1);
    EXPECT_EQ(after, (QStringList{
                         QStringLiteral("translation=The weather is nice"),
                         QStringLiteral("translationError=∅"),
                         QStringLiteral("translationLoading=false"),
                         QStringLiteral("candidateChips=weather|nice"),
                         QStringLiteral("chipsError=∅"),
                         QStringLiteral("chipsLoading=false"),
                     }));
}

TEST_F(TranslationRequestsTest, TurkishSelectionWhoseTranslationFailsTwiceGetsNoCandidates)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(503, "busy"));
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks({QStringLiteral("x")})));
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Çok güzel"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return s.translationError().has_value(); }));
    clock.advanceMs(2000);
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(s.translationError(), QStringLiteral("HTTP 503: busy"));
    EXPECT_EQ(s.chipsError(), QStringLiteral("Çeviri alınamadı, kelimeler üretilemedi"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/translate")).size(), 2);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size(), 0);
}

TEST_F(TranslationRequestsTest, SignedOutShowsEachSignInMessage)
{
    for (const QString &selection : {QStringLiteral("Good morning"), QStringLiteral("Günaydın")}) {
        writes.clear();
        AppState &s = make();
        s.handleSelectedText(selection, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
        EXPECT_EQ(s.translationError(), QStringLiteral("Önce giriş yapman gerekiyor"));
        EXPECT_EQ(s.chipsError(), QStringLiteral("Kelimeler için Norvel'ya giriş yap"));
        EXPECT_EQ(s.translation(), std::nullopt);
    }
    EXPECT_EQ(web.requestCount(), 0);
    // For Turkish the candidates' message comes with the translation's.
    EXPECT_EQ(writesOf(translationFields + chipFields).mid(6), (QStringList{
                                                                   QStringLiteral("translationLoading=false"),
                                                                   QStringLiteral("translationError=Önce giriş yapman gerekiyor"),
                                                                   QStringLiteral("chipsLoading=false"),
                                                                   QStringLiteral("chipsError=Kelimeler için Norvel'ya giriş yap"),
                                                               }));
}

TEST_F(TranslationRequestsTest, TranslationUnauthorizedShowsMessagesThenSignsOut)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(401, "{}"));
    AppState &s = make();
    ASSERT_TRUE(s.authManager()->isAuthenticated());
    s.handleSelectedText(QStringLiteral("Teşekkürler"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return writes.contains(QStringLiteral("signOut")); }));
    EXPECT_EQ(writes.mid(writes.indexOf(QStringLiteral("detectedLang=tr")) + 1),
              (QStringList{
                  QStringLiteral("translationLoading=false"),
                  QStringLiteral("translationError=Oturum süresi dolmuş — yeniden giriş yap"),
                  QStringLiteral("chipsLoading=false"),
                  QStringLiteral("chipsError=Oturum süresi dolmuş"),
                  QStringLiteral("signOut"),
              }));
    clock.advanceMs(5000);
    test::spin(100);
    EXPECT_EQ(web.requestCount(), 1); // no retry
    EXPECT_FALSE(Keychain::load().has_value());
}

TEST_F(TranslationRequestsTest, CandidateUnauthorizedOnlyHintsAtSignIn)
{
    signIn();
    web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("teşekkürler"))));
    web.route("POST", "/api/v1/sentence/chunk", Answer::json(401, "{}"));
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Thanks a lot"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(writesOf(chipFields).mid(3), (QStringList{
                                               QStringLiteral("chipsError=Kelimeler için Norvel'ya giriş yap"),
                                               QStringLiteral("chipsLoading=false"),
                                           }));
    EXPECT_TRUE(s.authManager()->isAuthenticated());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/sentence/chunk")).size(), 1);
}

TEST_F(TranslationRequestsTest, NewSelectionCutsOffTheOlderRequests)
{
    signIn();
    const auto slowFor = [](const QString &first, QByteArray answer) {
        return [first, answer](const test::FakeWebService::Request &r) {
            Answer a = Answer::json(200, answer);
            if (r.body.contains(first.toUtf8()))
                a.delayMs = 5000;
            return a;
        };
    };
    web.route("POST", "/api/v1/translate", slowFor(QStringLiteral("First"), translated(QStringLiteral("ikinci"))));
    web.route("POST", "/api/v1/sentence/chunk", slowFor(QStringLiteral("First"), chunks({QStringLiteral("Second")})));
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("First selection"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 2; }));

    s.handleSelectedText(QStringLiteral("Second selection"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return idle() && web.cutOffCount() == 2; }));
    EXPECT_EQ(web.requestCount(), 4);
    EXPECT_EQ(s.translation(), QStringLiteral("ikinci"));
    EXPECT_EQ(s.candidateChips(), QStringList{QStringLiteral("Second")});
    EXPECT_EQ(s.selectedText(), QStringLiteral("Second selection"));
}

TEST_F(TranslationRequestsTest, NewSelectionDuringTheRetryPauseEndsTheOldTask)
{
    signIn();
    web.route("POST", "/api/v1/translate", [](const test::FakeWebService::Request &r) {
        return r.body.contains("Old") ? Answer::json(500, "old") : Answer::json(200, translated(QStringLiteral("yeni")));
    });
    web.route("POST", "/api/v1/sentence/chunk", [](const test::FakeWebService::Request &r) {
        return r.body.contains("Old") ? Answer::json(500, "old") : Answer::json(200, chunks({QStringLiteral("New")}));
    });
    AppState &s = make();
    s.handleSelectedText(QStringLiteral("Old words"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return s.translationError() && s.chipsError(); }));

    s.handleSelectedText(QStringLiteral("New words"), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    writes.clear();
    clock.advanceMs(5000);
    test::spin(200);
    EXPECT_TRUE(writes.isEmpty()) << writes.join(u'\n').toStdString();
    EXPECT_EQ(web.requestCount(), 4); // the old pair was never retried
    EXPECT_EQ(s.translation(), QStringLiteral("yeni"));
    EXPECT_EQ(s.translationError(), std::nullopt);
    EXPECT_EQ(s.chipsError(), std::nullopt);
}

} // namespace
