#include "backend/Keychain.h"
#include "backend/NorvelAPI.h"
#include "platform/Preferences.h"

#include "support/FakeWebService.h"
#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace norvel;
using norvel::platform::TransportError;
using norvel::platform::UrlError;
using norvel::test::FakeWebService;
using Answer = FakeWebService::Answer;
using Kind = NorvelAPIError::Kind;

namespace {

// A small record of the shape the endpoints use.
struct Note
{
    QString text;
    std::optional<qint64> count;

    static Note fromJson(const JsonReader &r) { return {r.requiredString("text"), r.optionalInteger("count")}; }
    Json toJson() const
    {
        Json j;
        j["text"] = toUtf8(text);
        if (count)
            j["count"] = *count;
        return j;
    }
};

std::optional<NorvelAPIError> apiError(const std::exception_ptr &e)
{
    if (!e)
        return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const NorvelAPIError &err) {
        return err;
    } catch (...) {
        ADD_FAILURE() << "not a NorvelAPIError: " << describeException(e).toStdString();
    }
    return std::nullopt;
}

class NorvelAPITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.listen());
        api = std::make_unique<test::ScopedEnv>("NORVEL_API_BASE", web.origin().toUtf8());
        platform::Preferences::resetStandard();
    }
    void TearDown() override { platform::Preferences::resetStandard(); }

    QCoro::Task<Note> post(const QString &path, Note body, NorvelAPI::HeaderMap extra = {}, double timeout = 5,
                           platform::CancelToken cancel = {})
    {
        return NorvelAPI::request<Note, Note>(path, QStringLiteral("POST"), std::optional<Note>(std::move(body)),
                                              QStringLiteral("tok"), std::move(extra), timeout, std::move(cancel));
    }

    FakeWebService web;
    std::unique_ptr<test::ScopedEnv> api;
    test::MemorySecretStore secrets;
};

} // namespace

TEST_F(NorvelAPITest, EveryAnswerMapsToItsResultOrError)
{
    struct Row
    {
        const char *name;
        Answer answer;
        double timeout;
        std::optional<Kind> kind; // none: success
        qint64 status;
        QString body;
        QString description; // exact, or a prefix when it ends with "…"
        std::optional<TransportError::Kind> transport;
    };
    const Row rows[] = {
        {"2xx with undeclared fields decodes", Answer::json(200, R"({"text":"merhaba","extra":[1,{"a":2}],"count":null})"),
         5, std::nullopt, 0, {}, {}, {}},
        {"201 decodes too", Answer::json(201, R"({"text":"t","count":3})"), 5, std::nullopt, 0, {}, {}, {}},
        {"401 with a valid record", Answer::json(401, R"({"text":"fine"})"), 5, Kind::Unauthorized, 0, {},
         "Yetkisiz (401)", {}},
        {"401 with garbage", Answer::json(401, QByteArray("\xff<html>", 7)), 5, Kind::Unauthorized, 0, {},
         "Yetkisiz (401)", {}},
        {"403 carries its body", Answer::json(403, "<html>Yasak ğüş</html>"), 5, Kind::Http, 403,
         QStringLiteral("<html>Yasak ğüş</html>"), QStringLiteral("HTTP 403: <html>Yasak ğüş</html>"), {}},
        {"500 with invalid UTF-8 gives an empty body", Answer::json(500, QByteArray("ok\xc3\x28 bad", 9)), 5, Kind::Http,
         500, QString(), QStringLiteral("HTTP 500: "), {}},
        {"a long error page is carried whole", Answer::json(502, QByteArray(20000, 'x')), 5, Kind::Http, 502,
         QString(20000, QLatin1Char('x')), QStringLiteral("HTTP 502: ") + QString(20000, QLatin1Char('x')), {}},
        {"204 without a body", Answer::json(204, {}), 5, Kind::Decoding, 0, {},
         QStringLiteral("Yanıt çözümlenemedi: …"), {}},
        {"malformed JSON", Answer::json(200, "{\"text\": "), 5, Kind::Decoding, 0, {},
         QStringLiteral("Yanıt çözümlenemedi: …"), {}},
        {"missing required field", Answer::json(200, R"({"count":1})"), 5, Kind::Decoding, 0, {},
         QStringLiteral("Yanıt çözümlenemedi: text: missing"), {}},
        {"field of the wrong type", Answer::json(200, R"({"text":5})"), 5, Kind::Decoding, 0, {},
         QStringLiteral("Yanıt çözümlenemedi: text: expected string"), {}},
        {"JSON that is not an object", Answer::json(200, "[1,2]"), 5, Kind::Decoding, 0, {},
         QStringLiteral("Yanıt çözümlenemedi: …"), {}},
        {"dropped connection", Answer::drop(), 5, Kind::Network, 0, {}, {}, TransportError::Kind::Transport},
        {"stalled answer times out", Answer::stall(), 0.2, Kind::Network, 0, {}, {}, TransportError::Kind::Timeout},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        web.route("POST", "/api/v1/x", row.answer);
        auto error = test::awaitError(post(QStringLiteral("/api/v1/x"), {QStringLiteral("hi"), {}}, {}, row.timeout));
        if (!row.kind) {
            EXPECT_FALSE(error) << describeException(error).toStdString();
            continue;
        }
        const auto e = apiError(error);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), *row.kind);
        EXPECT_EQ(e->status(), row.status);
        EXPECT_EQ(e->body(), row.body);
        EXPECT_EQ(e->transportKind(), row.transport);
        if (row.description.endsWith(QStringLiteral("…"))) {
            EXPECT_TRUE(e->errorDescription().startsWith(row.description.chopped(1))) << e->what();
        } else if (!row.description.isEmpty()) {
            EXPECT_EQ(e->errorDescription(), row.description);
        }
        if (row.transport) { // the network case shows the transport's own text
            EXPECT_EQ(e->errorDescription(), e->networkError()->errorDescription());
        }
    }
}

TEST_F(NorvelAPITest, DecodedRecordKeepsItsValues)
{
    web.route("POST", "/api/v1/x", Answer::json(200, R"({"count":7,"text":"çeviri","more":{}})"));
    const Note n = test::await(post(QStringLiteral("/api/v1/x"), {QStringLiteral("hi"), {}}));
    EXPECT_EQ(n.text, QStringLiteral("çeviri"));
    EXPECT_EQ(n.count, 7);
}

TEST_F(NorvelAPITest, CancellationIsToldApartFromTimeout)
{
    web.route("POST", "/slow", Answer::stall());
    platform::CancelToken token;
    QTimer::singleShot(100, [token] { token.cancel(); });
    const auto e = apiError(test::awaitError(post(QStringLiteral("/slow"), {QStringLiteral("a"), {}}, {}, 30, token)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::Network);
    EXPECT_EQ(e->transportKind(), TransportError::Kind::Cancelled);

    // Already cancelled: nothing goes out.
    web.clearRequests();
    const auto early = apiError(test::awaitError(post(QStringLiteral("/slow"), {QStringLiteral("a"), {}}, {}, 30, token)));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->transportKind(), TransportError::Kind::Cancelled);
    test::spin(20);
    EXPECT_EQ(web.requestCount(), 0);
}

TEST_F(NorvelAPITest, RedirectToAnotherOriginGetsNoToken)
{
    FakeWebService other;
    ASSERT_TRUE(other.listen(QStringLiteral("127.0.0.2")));
    other.route("POST", "/steal", Answer::json(200, R"({"text":"stolen"})"));
    other.route("GET", "/steal", Answer::json(200, R"({"text":"stolen"})"));
    web.route("POST", "/away", Answer::redirect(other.origin() + "/steal", 307));
    web.route("POST", "/here", Answer::redirect(web.origin() + "/target", 307));
    web.route("POST", "/target", Answer::json(200, R"({"text":"same origin"})"));

    NorvelAPI::HeaderMap keyHeader{{QStringLiteral("X-AI-Key"), QStringLiteral("sk-secret")}};
    const auto e = apiError(test::awaitError(post(QStringLiteral("/away"), {QStringLiteral("a"), {}}, keyHeader)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::Http);
    EXPECT_EQ(e->status(), 307);
    test::spin(50);
    EXPECT_EQ(other.requestCount(), 0) << "token and key must not reach another host";

    const Note n = test::await(post(QStringLiteral("/here"), {QStringLiteral("a"), {}}, keyHeader));
    EXPECT_EQ(n.text, QStringLiteral("same origin"));
    EXPECT_EQ(web.lastRequest().path, QStringLiteral("/target"));
    EXPECT_EQ(web.lastRequest().header("Authorization"), "Bearer tok");
}

TEST_F(NorvelAPITest, RequestShape)
{
    web.route("GET", "/api/v1/agent/memory", Answer::json(200, R"({"text":"m"})"));
    web.route("POST", "/api/v1/translate", Answer::json(200, R"({"text":"t"})"));

    // GET: both fixed headers, no body.
    test::await(NorvelAPI::request<Note>(QStringLiteral("/api/v1/agent/memory"), QStringLiteral("GET"),
                                         QStringLiteral("id-token"), {}, 15));
    FakeWebService::Request r = web.lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer id-token");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.body.isEmpty());

    // POST: compact JSON in the record's key order; absent optionals left out.
    test::await(post(QStringLiteral("/api/v1/translate"), {QStringLiteral("a \"b\"\nç"), 3}));
    r = web.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, QByteArray(R"({"text":"a \"b\"\nç","count":3})"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    test::await(post(QStringLiteral("/api/v1/translate"), {QStringLiteral("x"), {}}));
    EXPECT_EQ(web.lastRequest().body, QByteArray(R"({"text":"x"})"));

    // Extra headers replace fixed ones of the same name, whatever the case, and add the rest.
    test::await(post(QStringLiteral("/api/v1/translate"), {QStringLiteral("x"), {}},
                     {{QStringLiteral("content-type"), QStringLiteral("text/plain")},
                      {QStringLiteral("X-Norvel-Platform"), QStringLiteral("macos")}}));
    r = web.lastRequest();
    int contentTypes = 0;
    for (const auto &h : r.headers)
        contentTypes += h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(contentTypes, 1);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("X-Norvel-Platform"), "macos");

    test::await(post(QStringLiteral("/api/v1/translate"), {QStringLiteral("x"), {}},
                     {{QStringLiteral("Authorization"), QStringLiteral("Other 1")}}));
    EXPECT_EQ(web.lastRequest().header("Authorization"), "Other 1");

    // An empty token still sends the header ("Bearer "; a server drops the trailing space).
    test::await(NorvelAPI::request<Note>(QStringLiteral("/api/v1/agent/memory"), QStringLiteral("GET"), QString(), {}, 15));
    r = web.lastRequest();
    EXPECT_TRUE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.header("Authorization"), "Bearer");
    const platform::HttpRequest prepared =
        NorvelAPI::detail::prepare(QStringLiteral("/p"), QStringLiteral("GET"), QString(), {}, 15, {});
    EXPECT_EQ(prepared.headers, (QList<platform::HttpHeader>{{"Authorization", "Bearer "}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(prepared.timeout, std::chrono::milliseconds(15000));
    EXPECT_FALSE(prepared.body.has_value());
}

TEST_F(NorvelAPITest, HeadersThatCouldInjectOthersAreRefusedBeforeSending)
{
    web.route("POST", "/x", Answer::json(200, R"({"text":"t"})"));
    const NorvelAPI::HeaderMap bad[] = {
        {{QStringLiteral("X-AI-Key"), QStringLiteral("sk-1\r\nX-Evil: 1")}},
        {{QStringLiteral("X-AI-Model"), QStringLiteral("model\n")}},
        {{QStringLiteral("X-AI-Base-URL"), QStringLiteral("https://a") + QChar(0) + QStringLiteral("b")}},
        {{QStringLiteral("X-Bad Name"), QStringLiteral("v")}},
        {{QStringLiteral("X-Evil:\r\nA"), QStringLiteral("v")}},
    };
    for (const auto &headers : bad) {
        SCOPED_TRACE(headers.firstKey().toStdString());
        auto error = test::awaitError(post(QStringLiteral("/x"), {QStringLiteral("a"), {}}, headers));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const NorvelAPIError &) {
            ADD_FAILURE() << "refused before sending, not an answer of the service";
        } catch (...) {
        }
        const QString text = describeException(error);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Geçersiz istek başlığı"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("sk-1"))) << "the value may be a key";
    }
    // A token with a line break is refused the same way.
    auto error = test::awaitError(NorvelAPI::request<Note>(QStringLiteral("/x"), QStringLiteral("GET"),
                                                           QStringLiteral("t\nX: y"), {}, 5));
    EXPECT_TRUE(error);
    test::spin(20);
    EXPECT_EQ(web.requestCount(), 0);

    // A tab and non-ASCII text are ordinary header content.
    test::await(post(QStringLiteral("/x"), {QStringLiteral("a"), {}},
                     {{QStringLiteral("X-AI-Model"), QStringLiteral("a\tb-é")}}));
    EXPECT_EQ(web.lastRequest().header("X-AI-Model"), QStringLiteral("a\tb-é").toUtf8());
}

TEST_F(NorvelAPITest, UrlIsOriginPlusPathAndUnusableOriginsSendNothing)
{
    web.route("GET", "/api/v1/x", Answer::json(200, R"({"text":"t"})"));
    web.route("GET", "/base/api/v1/x", Answer::json(200, R"({"text":"t"})"));
    const auto get = [] {
        return NorvelAPI::request<Note>(QStringLiteral("/api/v1/x"), QStringLiteral("GET"), QStringLiteral("t"), {}, 5);
    };

    {
        test::ScopedEnv env("NORVEL_API_BASE", (web.origin() + "/").toUtf8());
        test::await(get());
        EXPECT_EQ(web.lastRequest().path, QStringLiteral("/api/v1/x"));
    }
    {
        test::ScopedEnv env("NORVEL_API_BASE", (web.origin() + "/base").toUtf8());
        test::await(get());
        EXPECT_EQ(web.lastRequest().path, QStringLiteral("/base/api/v1/x"));
    }
    web.clearRequests();

    const QString port = QString::number(web.port());
    const QString invalid[] = {
        QStringLiteral("http://example.com"),            // plain http beyond this machine
        QStringLiteral("http://10.1.2.3:") + port,       // likewise
        QStringLiteral("ftp://127.0.0.1:") + port,       // not http(s)
        QStringLiteral("127.0.0.1:") + port,             // no scheme
        QStringLiteral("/just/a/path"),                  // relative
        QStringLiteral("http://127.0.0.1:") + port + QStringLiteral(" "), // a space is kept, and refused
        QStringLiteral("https:"),                        // no host
        QStringLiteral("http://127.0.0.1:99999"),        // port out of range
    };
    for (const QString &origin : invalid) {
        SCOPED_TRACE(origin.toStdString());
        test::ScopedEnv env("NORVEL_API_BASE", origin.toUtf8());
        auto error = test::awaitError(get());
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const UrlError &e) {
            EXPECT_EQ(e.code(), UrlError::Code::BadURL);
        } catch (...) {
            ADD_FAILURE() << "expected UrlError, got " << describeException(error).toStdString();
        }
    }
    test::spin(20);
    EXPECT_EQ(web.requestCount(), 0);

    // The container-host alias passes the address check over plain http; a
    // cancelled token then stops the call before anything goes out.
    test::ScopedEnv alias("NORVEL_API_BASE", QByteArray("http://host.docker.internal:1"));
    platform::CancelToken cancelled;
    cancelled.cancel();
    const auto aliasError = test::awaitError(NorvelAPI::request<Note>(
        QStringLiteral("/api/v1/x"), QStringLiteral("GET"), QStringLiteral("t"), {}, 5, cancelled));
    try {
        std::rethrow_exception(aliasError);
    } catch (const NorvelAPIError &e) {
        EXPECT_EQ(e.transportKind(), platform::TransportError::Kind::Cancelled);
    } catch (...) {
        ADD_FAILURE() << "expected a cancelled call, got " << describeException(aliasError).toStdString();
    }
}

TEST_F(NorvelAPITest, ByoHeadersFollowPreferencesAndKeychain)
{
    struct Row
    {
        const char *name;
        std::optional<QString> provider;           // none: preference absent
        std::optional<QString> key;                // none: nothing stored for that provider
        QString baseUrl, model;                    // stored under the provider's keys when not null
        NorvelAPI::HeaderMap expected;
    };
    const QString sk = QStringLiteral("sk-ant-ş 1 ");
    const Row rows[] = {
        {"no provider", std::nullopt, sk, {}, {}, {}},
        {"none", QStringLiteral("none"), sk, {}, {}, {}},
        {"empty provider", QStringLiteral(""), sk, {}, {}, {}},
        {"no stored key", QStringLiteral("anthropic"), std::nullopt, {}, {}, {}},
        {"empty stored key", QStringLiteral("anthropic"), QStringLiteral(""), {}, {}, {}},
        {"key only; blank base URL left out", QStringLiteral("anthropic"), sk, QStringLiteral("  \n "), QString(),
         {{"X-AI-Provider", "anthropic"}, {"X-AI-Key", sk}}},
        {"base URL and model trimmed", QStringLiteral("openai"), sk, QStringLiteral(" https://llm.example/v1\n"),
         QStringLiteral("\tgpt-x  "),
         {{"X-AI-Provider", "openai"}, {"X-AI-Key", sk}, {"X-AI-Base-URL", "https://llm.example/v1"},
          {"X-AI-Model", "gpt-x"}}},
        {"provider not compared with a list, nor case-folded", QStringLiteral("None"), sk, QString(),
         QStringLiteral("m"), {{"X-AI-Provider", "None"}, {"X-AI-Key", sk}, {"X-AI-Model", "m"}}},
        {"provider untrimmed", QStringLiteral(" gemini"), sk, QString(), QString(),
         {{"X-AI-Provider", " gemini"}, {"X-AI-Key", sk}}},
    };
    auto &prefs = platform::Preferences::standard();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        prefs.removeAll();
        Keychain::byoDeleteAll();
        const QString p = row.provider.value_or(QStringLiteral("anthropic"));
        if (row.provider)
            prefs.setString(QStringLiteral("norvel.byo.provider"), *row.provider);
        if (row.key) {
            ASSERT_TRUE(Keychain::byoSave(p, *row.key));
        }
        if (!row.baseUrl.isNull())
            prefs.setString(QStringLiteral("norvel.byo.baseurl.") + p, row.baseUrl);
        if (!row.model.isNull())
            prefs.setString(QStringLiteral("norvel.byo.model.") + p, row.model);
        EXPECT_EQ(NorvelAPI::byoHeaders(), row.expected);
    }

    // A provider stored as another kind of value counts as none set up.
    prefs.removeAll();
    prefs.setBool(QStringLiteral("norvel.byo.provider"), true);
    EXPECT_TRUE(NorvelAPI::byoHeaders().isEmpty());

    // Read afresh each call, and sent as given.
    prefs.setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("gemini"));
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("gemini"), QStringLiteral("g-key")));
    web.route("POST", "/api/v1/translate", Answer::json(200, R"({"text":"t"})"));
    test::await(post(QStringLiteral("/api/v1/translate"), {QStringLiteral("a"), {}}, NorvelAPI::byoHeaders()));
    EXPECT_EQ(web.lastRequest().header("X-AI-Provider"), "gemini");
    EXPECT_EQ(web.lastRequest().header("X-AI-Key"), "g-key");
    EXPECT_FALSE(web.lastRequest().hasHeader("X-AI-Model"));
}

TEST(NorvelAPIUuidTest, UpperCaseCanonicalAndFresh)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = NorvelAPI::uuidText(), b = NorvelAPI::uuidText();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}
