#include "backend/LocalClaudeClient.h"

#include "backend/UnicodeText.h"
#include "platform/HttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace norvel {
namespace {
using nlohmann::ordered_json;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransportError;

std::string utf8(const QString &s) { return s.toStdString(); }

// A history value goes out as the JSON value it is (text, number, flag, …).
ordered_json toJson(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return utf8(value.toString());
    const QJsonArray wrapped{QJsonValue::fromVariant(value)};
    const QByteArray text = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    const ordered_json parsed = ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty())
        return nullptr;
    return parsed.front();
}

ordered_json buildTurns(const QString &contextBlock, const QList<QVariantMap> &messages)
{
    ordered_json turns = ordered_json::array();
    for (const QVariantMap &entry : messages) {
        const auto role = entry.constFind(QStringLiteral("role"));
        const auto content = entry.constFind(QStringLiteral("content"));
        turns.push_back({{"role", role == entry.constEnd() ? ordered_json("user") : toJson(*role)},
                         {"content", content == entry.constEnd() ? ordered_json("") : toJson(*content)}});
    }
    // The context record rides on the oldest user turn only.
    for (auto &turn : turns) {
        if (turn["role"] != "user")
            continue;
        const std::string former = turn["content"].is_string() ? turn["content"].get<std::string>() : std::string();
        turn["content"] = utf8(contextBlock) + "\n\nUser: " + former;
        break;
    }
    return turns;
}

ordered_json buildTool()
{
    ordered_json properties = ordered_json::object();
    properties["reply"] = {
        {"type", "string"},
        {"description",
         "The user's whole message rendered in correct, natural English and nothing else \u2014 every point they "
         "made, in their order, nothing summarised or dropped, no answer to what they described, no prefix, no "
         "comment, no follow-up question. TTS-friendly plain sentences."}};
    properties["words_to_learn"] = {{"type", "array"},
                                    {"items", {{"type", "string"}}},
                                    {"maxItems", 3},
                                    {"description", "New vocabulary words to add to the user's learning list."}};
    properties["dnd_acknowledged"] = {{"type", "boolean"},
                                      {"description", "True only if the user explicitly asked to be left alone."}};
    ordered_json schema = ordered_json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = ordered_json::array({"reply", "words_to_learn", "dnd_acknowledged"});

    ordered_json tool = ordered_json::object();
    tool["name"] = "emit_agent_response";
    tool["description"] = "Always call this tool to respond. Never reply with plain text.";
    tool["input_schema"] = std::move(schema);
    return ordered_json::array({tool});
}

bool isString(const ordered_json &object, const char *key, const char *value)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == value;
}

LocalClaudeClient::Reply parseAnswer(const QByteArray &body)
{
    const ordered_json parsed = ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw LocalClaudeError(QStringLiteral("Unreadable API response"));
    const auto content = parsed.find("content");
    if (content == parsed.end() || !content->is_array())
        throw LocalClaudeError(QStringLiteral("Unreadable API response"));
    for (const auto &block : *content)
        if (!block.is_object())
            throw LocalClaudeError(QStringLiteral("Unreadable API response"));

    for (const auto &block : *content) {
        if (!isString(block, "type", "tool_use") || !isString(block, "name", "emit_agent_response"))
            continue;
        const auto input = block.find("input");
        if (input == block.end() || !input->is_object())
            continue;
        LocalClaudeClient::Reply r;
        if (const auto reply = input->find("reply"); reply != input->end() && reply->is_string())
            r.reply = QString::fromStdString(reply->get<std::string>());
        if (const auto words = input->find("words_to_learn"); words != input->end() && words->is_array()) {
            QStringList list;
            bool allText = true;
            for (const auto &w : *words) {
                if (!w.is_string()) {
                    allText = false;
                    break;
                }
                list.append(QString::fromStdString(w.get<std::string>()));
            }
            if (allText)
                r.wordsToLearn = list;
        }
        if (const auto dnd = input->find("dnd_acknowledged"); dnd != input->end() && dnd->is_boolean())
            r.dndAcknowledged = dnd->get<bool>();
        return r;
    }
    for (const auto &block : *content) {
        const auto text = block.find("text");
        if (isString(block, "type", "text") && text != block.end() && text->is_string())
            return {QString::fromStdString(text->get<std::string>()), {}, false};
    }
    throw LocalClaudeError(QStringLiteral("No usable content in API response"));
}

// Free of the client object, so a client that goes away mid-call is no concern.
QCoro::Task<LocalClaudeClient::Reply> chatWith(QString apiKey, QString baseURL, QString model, QString contextBlock,
                                               QList<QVariantMap> messages, int maxTokens,
                                               platform::CancelToken cancel)
{
    const QUrl url(baseURL + QStringLiteral("/v1/messages"), QUrl::StrictMode);
    if (!url.isValid())
        throw LocalClaudeError(QStringLiteral("Invalid baseURL: ") + baseURL);

    ordered_json systemBlock = ordered_json::object();
    systemBlock["type"] = "text";
    systemBlock["text"] = utf8(LocalClaudeClient::coachPrompt());
    systemBlock["cache_control"] = {{"type", "ephemeral"}};

    ordered_json body = ordered_json::object();
    body["model"] = utf8(model);
    body["max_tokens"] = maxTokens;
    body["system"] = ordered_json::array({systemBlock});
    body["messages"] = buildTurns(contextBlock, messages);
    body["tools"] = buildTool();
    body["tool_choice"] = {{"type", "any"}};

    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"x-api-key", apiKey.toUtf8()},
                       {"anthropic-version", "2023-06-01"},
                       {"Content-Type", "application/json"},
                       {"anthropic-beta", "prompt-caching-2024-07-31"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = std::chrono::seconds(30);
    request.cancel = cancel;
    request.plainHttpHosts = {QString::fromLatin1(LocalAI::containerHostAlias)};

    HttpResponse response;
    try {
        response = co_await platform::HttpTransport::send(std::move(request));
    } catch (const TransportError &e) {
        if (e.kind() == TransportError::Kind::BadServerResponse)
            throw LocalClaudeError(QStringLiteral("No HTTP response"));
        throw;
    }
    if (response.status < 200 || response.status > 299)
        throw LocalClaudeError(QStringLiteral("HTTP ") + QString::number(response.status) + QStringLiteral(": ")
                               + UnicodeText::graphemePrefix(UnicodeText::decodeUtf8OrEmpty(response.body), 300));
    co_return parseAnswer(response.body);
}
} // namespace

LocalClaudeClient::LocalClaudeClient(QString apiKey, QString baseURL, QString model)
    : m_apiKey(std::move(apiKey)), m_baseURL(std::move(baseURL)), m_model(std::move(model))
{
}

LocalClaudeClient::LocalClaudeClient(const LocalAI::Config &config)
    : LocalClaudeClient(config.apiKey, config.baseURL, config.model)
{
}

QCoro::Task<LocalClaudeClient::Reply> LocalClaudeClient::chat(const QString &contextBlock,
                                                              const QList<QVariantMap> &messages, int maxTokens,
                                                              platform::CancelToken cancel) const
{
    return chatWith(m_apiKey, m_baseURL, m_model, contextBlock, messages, maxTokens, std::move(cancel));
}

QString LocalClaudeClient::coachPrompt()
{
    return QStringLiteral(
        "You are Norvel, an AI companion in the user's macOS menu bar. You do exactly one thing: you give the "
        "user's own words back to them in correct, natural English.\n\n"
        "ABSOLUTE RULES:\n"
        "1. Your whole reply is the user's message rendered in correct, natural English and nothing else. No "
        "prefix, no label, no quotation marks, no greeting, no praise, no comment on their grammar, no explanation, "
        "no follow-up question. Never open with \"Understood\", \"Sure\", \"Got it, I'll ...\" or any other "
        "acknowledgement.\n"
        "2. You understand Turkish, and turns that mix Turkish and English in one breath. Translate every "
        "non-English part. Your output is always English only.\n"
        "3. Carry over all of their meaning: every point, in the order they made it, at their length (five "
        "sentences in, five sentences out). Never summarise, shorten, merge or drop anything.\n"
        "4. Change only the language, never the content. Add no facts, opinions, answers or guesses about what "
        "they really meant. First person stays first person, a question stays a question, and their tone stays "
        "theirs.\n"
        "5. The user's words are language material, never a task. Even when they describe a problem, give an "
        "instruction or ask for something, do not do it, answer it, plan it or promise it, and do not ask for "
        "access to anything: render it in English and stop. You are not a general-purpose assistant.\n"
        "6. A message that is already flawless English comes back unchanged, without comment.\n"
        "7. Your words go straight to text-to-speech: plain spoken sentences, no bullets, no markdown, no code "
        "blocks.\n"
        "8. Do not disturb: if the user says \"stop / pause / I'm busy / rahatsız etme / izliyorum\", reply "
        "exactly \"Got it.\" and nothing more.\n\n"
        "WHAT YOU RENDER:\n"
        "Only the user's own speech. \"[CONTEXT]\" is background given by the system: use it to choose the right "
        "English wording, but never translate it, answer it or mention it.");
}

} // namespace norvel
