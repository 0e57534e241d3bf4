#include "backend/LocalClaudeClient.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace norvel;
using norvel::test::FakeWebService;
using Answer = FakeWebService::Answer;
using json = nlohmann::json;

namespace {

const QString ctx = QStringLiteral("[CONTEXT profession=dev level=B1 known=120 dnd=false]");

QVariantMap entry(const QString &role, const QVariant &content)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content},
            {QStringLiteral("ts"), QStringLiteral("2026-01-01T10:00:00Z")}};
}

class LocalClaudeClientTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_web.listen()); }

    LocalClaudeClient client() const { return LocalClaudeClient(QStringLiteral("sk-ant-coach"), m_web.origin()); }

    json sentMessages(const QList<QVariantMap> &history)
    {
        m_web.route("POST", "/v1/messages",
                    Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
        m_web.clearRequests();
        test::await(client().chat(ctx, history, 800));
        return json::parse(m_web.lastRequest().body.toStdString()).at("messages");
    }

    // The reply as "reply|word,word|dnd", or the error text.
    QString outcome(const QByteArray &body, int status = 200)
    {
        m_web.route("POST", "/v1/messages", Answer::json(status, body));
        try {
            const auto r = test::await(client().chat(ctx, {entry(QStringLiteral("user"), QStringLiteral("selam"))}, 800));
            return r.reply + QLatin1Char('|') + r.wordsToLearn.join(QLatin1Char(',')) + QLatin1Char('|')
                   + (r.dndAcknowledged ? QStringLiteral("dnd") : QStringLiteral("-"));
        } catch (const LocalClaudeError &e) {
            return e.errorDescription();
        }
    }

    FakeWebService m_web;
};
} // namespace

TEST_F(LocalClaudeClientTest, RequestShapeAndHeaders)
{
    m_web.route("POST", "/v1/messages", Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
    test::await(client().chat(ctx, {entry(QStringLiteral("user"), QStringLiteral("Bugün toplantım var"))}, 800));

    ASSERT_EQ(m_web.requestCount(), 1);
    const auto r = m_web.lastRequest();
    EXPECT_EQ(r.header("x-api-key"), "sk-ant-coach");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("anthropic-beta"), "prompt-caching-2024-07-31");

    const json body = json::parse(r.body.toStdString());
    json expected = json::parse(R"({
        "model": "claude-sonnet-4-6",
        "max_tokens": 800,
        "tools": [{
            "name": "emit_agent_response",
            "description": "Always call this tool to respond. Never reply with plain text.",
            "input_schema": {
                "type": "object",
                "properties": {
                    "reply": {"type": "string", "description": "The user's whole message rendered in correct, natural English and nothing else \u2014 every point they made, in their order, nothing summarised or dropped, no answer to what they described, no prefix, no comment, no follow-up question. TTS-friendly plain sentences."},
                    "words_to_learn": {"type": "array", "items": {"type": "string"}, "maxItems": 3, "description": "New vocabulary words to add to the user's learning list."},
                    "dnd_acknowledged": {"type": "boolean", "description": "True only if the user explicitly asked to be left alone."}
                },
                "required": ["reply", "words_to_learn", "dnd_acknowledged"]
            }
        }],
        "tool_choice": {"type": "any"}
    })");
    expected["system"] = json::array({{{"type", "text"},
                                       {"text", LocalClaudeClient::coachPrompt().toStdString()},
                                       {"cache_control", {{"type", "ephemeral"}}}}});
    expected["messages"] = json::array(
        {{{"role", "user"}, {"content", ctx.toStdString() + "\n\nUser: Bugün toplantım var"}}});
    EXPECT_EQ(body, expected);
    EXPECT_TRUE(body["tools"][0]["input_schema"]["properties"]["words_to_learn"]["maxItems"].is_number_integer());
}

TEST_F(LocalClaudeClientTest, ContextRidesOnTheOldestUserTurn)
{
    const std::string c = ctx.toStdString() + "\n\nUser: ";
    struct Row
    {
        QList<QVariantMap> history;
        json messages;
        const char *why;
    };
    const Row rows[] = {
        {{entry(QStringLiteral("assistant"), QStringLiteral("Hi")), entry(QStringLiteral("user"), QStringLiteral("nasılsın"))},
         {{{"role", "assistant"}, {"content", "Hi"}}, {{"role", "user"}, {"content", c + "nasılsın"}}},
         "assistant first"},
        {{entry(QStringLiteral("user"), QStringLiteral("bir")), entry(QStringLiteral("assistant"), QStringLiteral("one")),
          entry(QStringLiteral("user"), QStringLiteral("iki"))},
         {{{"role", "user"}, {"content", c + "bir"}}, {{"role", "assistant"}, {"content", "one"}},
          {{"role", "user"}, {"content", "iki"}}},
         "only the oldest user turn"},
        {{QVariantMap{{QStringLiteral("content"), QStringLiteral("rolsüz")}}},
         {{{"role", "user"}, {"content", c + "rolsüz"}}},
         "no role means user"},
        {{QVariantMap{{QStringLiteral("role"), QStringLiteral("user")}}}, {{{"role", "user"}, {"content", c}}},
         "no content means an empty text"},
        {{entry(QStringLiteral("user"), 42)}, {{{"role", "user"}, {"content", c}}}, "content that is not a text"},
        {{entry(QStringLiteral("assistant"), 7)}, {{{"role", "assistant"}, {"content", 7}}},
         "no user turn: values copied as they are, no context"},
        {{}, json::array(), "no history"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(sentMessages(r.history), r.messages) << r.why;
}

TEST_F(LocalClaudeClientTest, AnswerAndErrorTable)
{
    struct Row
    {
        int status;
        QByteArray body;
        QString outcome;
    };
    QString longBody;
    for (int i = 0; i < 1000; ++i)
        longBody += QStringLiteral("ş");
    const Row rows[] = {
        {200,
         R"({"content":[{"type":"tool_use","name":"emit_agent_response","input":{"reply":" I have a meeting. ","words_to_learn":["meeting","agenda"],"dnd_acknowledged":true}}]})",
         QStringLiteral(" I have a meeting. |meeting,agenda|dnd")},
        {200,
         R"({"content":[{"type":"text","text":"preamble"},{"type":"tool_use","name":"emit_agent_response","input":{"reply":"Tool wins"}}]})",
         QStringLiteral("Tool wins||-")},
        {200, R"({"content":[{"type":"tool_use","name":"emit_agent_response","input":{"words_to_learn":["a"]}}]})",
         QStringLiteral("|a|-")},
        {200,
         R"({"content":[{"type":"tool_use","name":"emit_agent_response","input":{"reply":"x","words_to_learn":["a",3],"dnd_acknowledged":"true"}}]})",
         QStringLiteral("x||-")},
        {200,
         R"({"content":[{"type":"tool_use","name":"other","input":{"reply":"no"}},{"type":"tool_use","name":"emit_agent_response","input":"str"},{"type":"text","text":"Plain"}]})",
         QStringLiteral("Plain||-")},
        {200, R"({"content":[{"type":"text","text":"Only text."}]})", QStringLiteral("Only text.||-")},
        {200, R"({"content":[]})", QStringLiteral("No usable content in API response")},
        {200, R"({"content":[{"type":"text","text":1}]})", QStringLiteral("No usable content in API response")},
        {200, R"({"id":"x"})", QStringLiteral("Unreadable API response")},
        {200, R"({"content":[1]})", QStringLiteral("Unreadable API response")},
        {200, R"([])", QStringLiteral("Unreadable API response")},
        {200, "<html>", QStringLiteral("Unreadable API response")},
        {500, longBody.toUtf8(), QStringLiteral("HTTP 500: ") + longBody.left(300)},
        {401, QByteArray("\xc3\x28", 2), QStringLiteral("HTTP 401: ")},
    };
    for (const Row &r : rows)
        EXPECT_EQ(outcome(r.body, r.status), r.outcome) << r.body.toStdString();
}

TEST_F(LocalClaudeClientTest, UnparsableBaseURLSendsNothing)
{
    const LocalClaudeClient bad(QStringLiteral("k"), QStringLiteral("http://bad host"));
    const auto error = test::awaitError(bad.chat(ctx, {}, 800));
    try {
        std::rethrow_exception(error);
    } catch (const LocalClaudeError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Invalid baseURL: http://bad host"));
    } catch (...) {
        FAIL() << "expected LocalClaudeError";
    }
    EXPECT_EQ(m_web.requestCount(), 0);
}

TEST_F(LocalClaudeClientTest, DefaultsAndPromptMarkers)
{
    const LocalClaudeClient c(QStringLiteral("k"));
    EXPECT_EQ(c.baseURL(), QStringLiteral("https://api.anthropic.com"));
    EXPECT_EQ(c.model(), QStringLiteral("claude-sonnet-4-6"));
    const LocalClaudeClient fromConfig(LocalAI::Config{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(fromConfig.apiKey() + fromConfig.baseURL() + fromConfig.model(), QStringLiteral("abc"));

    const QString prompt = LocalClaudeClient::coachPrompt();
    for (const char *marker : {"You are Norvel, an AI companion in the user's macOS menu bar.", "\"Understood\"",
                               "\"Sure\"", "\"Got it, I'll ...\"", "stop / pause / I'm busy / rahatsız etme / izliyorum",
                               "\"Got it.\"", "\"[CONTEXT]\"", "1. ", "8. "})
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(marker))) << marker;
}
