#include "backend/Keychain.h"
#include "backend/LocalAI.h"
#include "platform/HttpTransport.h"
#include "platform/Preferences.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace norvel;
using norvel::platform::Preferences;
using norvel::test::FakeWebService;
using Answer = FakeWebService::Answer;
using json = nlohmann::json; // unordered: key order is not significant

namespace {

class LocalAITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Preferences::resetStandard();
        Preferences::standard().removeAll();
        Keychain::byoDeleteAll();
        ASSERT_TRUE(m_web.listen());
    }
    void TearDown() override
    {
        Keychain::byoDeleteAll();
        Preferences::standard().removeAll();
        Preferences::resetStandard();
    }

    LocalAI::Config config(const QString &base = {}) const
    {
        return {QStringLiteral("sk-ant-test-key"), base.isEmpty() ? m_web.origin() : base,
                QStringLiteral("claude-sonnet-4-6")};
    }

    // Runs a clean-up style call against the fake and returns the error text,
    // or the answer prefixed with "ok:".
    QString outcome(const LocalAI::Config &cfg)
    {
        try {
            return QStringLiteral("ok:")
                   + test::await(LocalAI::complete(QStringLiteral("raw"), cfg, std::nullopt, std::nullopt, {}, 16, 5));
        } catch (const Error &e) {
            return e.errorDescription();
        }
    }

    FakeWebService m_web;
};

json bodyOf(const FakeWebService::Request &r) { return json::parse(r.body.toStdString()); }

QString repeat(const QString &s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST_F(LocalAITest, ResolveConfigTable)
{
    struct Row
    {
        std::optional<QString> provider;
        std::optional<QString> key; // stored for "anthropic"
        std::optional<QString> baseURL, model;
        std::optional<LocalAI::Config> expected;
        const char *why;
    };
    const QString origin = QStringLiteral("https://api.anthropic.com");
    const QString dflt = QStringLiteral("claude-sonnet-4-6");
    const QString key = QStringLiteral("sk-ant-k");
    const Row rows[] = {
        {std::nullopt, key, {}, {}, std::nullopt, "no provider chosen"},
        {QStringLiteral("none"), key, {}, {}, std::nullopt, "provider none"},
        {QStringLiteral("Anthropic"), key, {}, {}, std::nullopt, "capital A"},
        {QStringLiteral(" anthropic"), key, {}, {}, std::nullopt, "leading space"},
        {QStringLiteral("anthropic"), std::nullopt, {}, {}, std::nullopt, "no stored key"},
        {QStringLiteral("anthropic"), QString(), {}, {}, std::nullopt, "empty stored key"},
        {QStringLiteral("anthropic"), QStringLiteral("   "), {}, {}, LocalAI::Config{QStringLiteral("   "), origin, dflt},
         "a key of spaces is kept as it is"},
        {QStringLiteral("anthropic"), key, QStringLiteral(" \n\t "), QStringLiteral("  "), LocalAI::Config{key, origin, dflt},
         "blank overrides fall back"},
        {QStringLiteral("anthropic"), key, QStringLiteral(" http://host.docker.internal:8317\n"), {},
         LocalAI::Config{key, QStringLiteral("http://localhost:8317"), dflt}, "container-host alias with a port"},
        {QStringLiteral("anthropic"), key, QStringLiteral("https://gw.example/anthropic/"),
         QStringLiteral(" claude-opus-4 "), LocalAI::Config{key, QStringLiteral("https://gw.example/anthropic/"),
                                                            QStringLiteral("claude-opus-4")},
         "trailing slash kept, model trimmed"},
    };
    for (const Row &r : rows) {
        Preferences &prefs = Preferences::standard();
        prefs.removeAll();
        Keychain::byoDeleteAll();
        if (r.provider)
            prefs.setString(QStringLiteral("norvel.byo.provider"), *r.provider);
        if (r.key) {
            ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), *r.key));
        }
        if (r.baseURL)
            prefs.setString(QStringLiteral("norvel.byo.baseurl.anthropic"), *r.baseURL);
        if (r.model)
            prefs.setString(QStringLiteral("norvel.byo.model.anthropic"), *r.model);
        EXPECT_EQ(LocalAI::resolveConfig(dflt), r.expected) << r.why;
    }
}

TEST_F(LocalAITest, ResolveConfigIgnoresOtherProvidersKeys)
{
    Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("openai"));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("sk-proj-x")));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-x")));
    EXPECT_EQ(LocalAI::resolveConfig(QStringLiteral("m")), std::nullopt);
}

TEST_F(LocalAITest, CleanupRequestCarriesPrefillSystemAndStop)
{
    m_web.route("POST", "/v1/messages",
                Answer::json(200, R"({"content":[{"type":"text","text":" Bu bir test. "}],"stop_reason":"stop_sequence"})"));
    const QString answer = test::await(LocalAI::complete(QStringLiteral("bu bir test"), config(),
                                                         QStringLiteral("SYSTEM"), QStringLiteral("<clean>"),
                                                         {QStringLiteral("</clean>")}, 2048, 8));
    EXPECT_EQ(answer, QStringLiteral(" Bu bir test. ")) << "returned exactly as received";

    ASSERT_EQ(m_web.requestCount(), 1);
    const auto r = m_web.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("x-api-key"), "sk-ant-test-key");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.hasHeader("anthropic-beta"));
    EXPECT_FALSE(r.body.contains('\n')) << "compact JSON";
    EXPECT_EQ(bodyOf(r), json::parse(R"({
        "model": "claude-sonnet-4-6",
        "max_tokens": 2048,
        "messages": [{"role": "user", "content": "bu bir test"}, {"role": "assistant", "content": "<clean>"}],
        "system": "SYSTEM",
        "stop_sequences": ["</clean>"]
    })"));
}

TEST_F(LocalAITest, EmptyOptionsAreLeftOut)
{
    m_web.route("POST", "/v1/messages", Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
    for (const std::optional<QString> &absentOrEmpty : {std::optional<QString>(), std::optional<QString>(QString())}) {
        m_web.clearRequests();
        test::await(LocalAI::complete(QStringLiteral("Reply with the single word: ok"), config(), absentOrEmpty,
                                      absentOrEmpty, {}, 8, 15));
        ASSERT_EQ(m_web.requestCount(), 1);
        EXPECT_EQ(bodyOf(m_web.lastRequest()), json::parse(R"({
            "model": "claude-sonnet-4-6", "max_tokens": 8,
            "messages": [{"role": "user", "content": "Reply with the single word: ok"}]})"));
    }
}

// The base URL is joined as text, so a trailing "/" gives "…//v1/messages".
// Qt's HTTP layer folds a leading "//" of the path into "/" (a request target
// cannot begin with "//"); deeper in the path the double slash goes out as is.
TEST_F(LocalAITest, TrailingSlashIsJoinedAsText)
{
    m_web.setFallback([](const FakeWebService::Request &) {
        return Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})");
    });
    EXPECT_EQ(outcome(config(m_web.origin() + QStringLiteral("/"))), QStringLiteral("ok:ok"));
    EXPECT_EQ(m_web.lastRequest().path, QStringLiteral("/v1/messages"));
    EXPECT_EQ(outcome(config(m_web.origin() + QStringLiteral("/gw/"))), QStringLiteral("ok:ok"));
    EXPECT_EQ(m_web.lastRequest().path, QStringLiteral("/gw//v1/messages"));
}

TEST_F(LocalAITest, AnswerAndErrorTable)
{
    struct Row
    {
        int status;
        QByteArray body;
        QString outcome;
    };
    const QString twoHundredG = repeat(QStringLiteral("ğ"), 200);
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB");
    const Row rows[] = {
        {200, R"({"content":[{"type":"text","text":"  merhaba\n"}]})", QStringLiteral("ok:  merhaba\n")},
        {201, R"({"content":[{"type":"text","text":"created"}]})", QStringLiteral("ok:created")},
        {200, R"({"content":[{"type":"tool_use","name":"x","input":{}},{"type":"text","text":"ikinci"}]})",
         QStringLiteral("ok:ikinci")},
        {200, R"({"content":[{"type":"text","text":"bir"},{"type":"text","text":"iki"}]})", QStringLiteral("ok:bir")},
        {200, R"({"content":[{"type":"text","text":5},{"type":"text"}]})", QStringLiteral("Yanıtta metin yok")},
        {200, R"({"content":[]})", QStringLiteral("Yanıtta metin yok")},
        {200, R"([{"type":"text","text":"x"}])", QStringLiteral("Yanıt çözümlenemedi")},
        {200, R"({"content":"x"})", QStringLiteral("Yanıt çözümlenemedi")},
        {200, R"({"content":[{"type":"text","text":"x"},3]})", QStringLiteral("Yanıt çözümlenemedi")},
        {200, R"({"id":"msg_1"})", QStringLiteral("Yanıt çözümlenemedi")},
        {200, "not json", QStringLiteral("Yanıt çözümlenemedi")},
        {200, "", QStringLiteral("Yanıt çözümlenemedi")},
        {529, repeat(QStringLiteral("ğ"), 1000).toUtf8(), QStringLiteral("HTTP 529: ") + twoHundredG},
        {500, repeat(emoji, 250).toUtf8(), QStringLiteral("HTTP 500: ") + repeat(emoji, 200)},
        {401, QByteArray("\xff\xfe{", 3), QStringLiteral("HTTP 401: ")},
        {400, R"({"error":{"message":"bad"}})", QStringLiteral(R"(HTTP 400: {"error":{"message":"bad"}})")},
        {302, "", QStringLiteral("HTTP 302: ")},
    };
    for (const Row &r : rows) {
        m_web.route("POST", "/v1/messages", Answer::json(r.status, r.body));
        EXPECT_EQ(outcome(config()), r.outcome) << r.status << " " << r.body.toStdString();
    }
}

TEST_F(LocalAITest, UnusableAddressesSendNothing)
{
    m_web.setFallback([](const FakeWebService::Request &) { return Answer::json(200, "{}"); });

    EXPECT_EQ(outcome(config(QStringLiteral("http://exa mple.com"))),
              QStringLiteral("Geçersiz BYO uç noktası: http://exa mple.com"));

    // Parses, but is no absolute http(s) address, or would send the key
    // unencrypted off this machine: the transport refuses it.
    for (const QString &base : {QStringLiteral("localhost:8317"), QStringLiteral("http://192.0.2.1:8317"),
                               QStringLiteral("ftp://127.0.0.1")}) {
        const auto error = test::awaitError(
            LocalAI::complete(QStringLiteral("x"), config(base), std::nullopt, std::nullopt, {}, 8, 5));
        EXPECT_TRUE([&] {
            try {
                std::rethrow_exception(error);
            } catch (const platform::UrlError &) {
                return true;
            } catch (...) {
                return false;
            }
        }()) << base.toStdString();
    }
    EXPECT_EQ(m_web.requestCount(), 0);
}

TEST_F(LocalAITest, TransportFailuresPassThroughUnchanged)
{
    m_web.route("POST", "/v1/messages", Answer::stall());
    const auto error = test::awaitError(
        LocalAI::complete(QStringLiteral("x"), config(), std::nullopt, std::nullopt, {}, 8, 0.2));
    try {
        std::rethrow_exception(error);
    } catch (const platform::TransportError &e) {
        EXPECT_EQ(e.kind(), platform::TransportError::Kind::Timeout);
    } catch (...) {
        FAIL() << "expected the transport's time-out";
    }

    m_web.route("POST", "/v1/messages", Answer::drop());
    const auto dropped = test::awaitError(
        LocalAI::complete(QStringLiteral("x"), config(), std::nullopt, std::nullopt, {}, 8, 5));
    try {
        std::rethrow_exception(dropped);
    } catch (const platform::TransportError &e) {
        EXPECT_NE(e.kind(), platform::TransportError::Kind::Timeout);
    } catch (...) {
        FAIL() << "expected a transport error";
    }
}

TEST(LocalAIPromptTest, TranslatePromptIsExact)
{
    EXPECT_EQ(LocalAI::translatePrompt(QStringLiteral("Good morning"), QStringLiteral("en"), QStringLiteral("tr")),
              QStringLiteral("Translate the following en text to tr. Return only the translation; no quotes, no "
                             "explanations.\n\nText: Good morning"));
}
