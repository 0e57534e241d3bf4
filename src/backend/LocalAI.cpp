#include "backend/LocalAI.h"

#include "backend/Keychain.h"
#include "backend/UnicodeText.h"
#include "platform/HttpTransport.h"
#include "platform/Preferences.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace norvel::LocalAI {
namespace {
using nlohmann::ordered_json;
using platform::HttpTransport::send;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Preferences;
using platform::TransportError;

const QString providerKey = QStringLiteral("norvel.byo.provider");
const QString anthropic = QStringLiteral("anthropic");

std::string utf8(const QString &s) { return s.toStdString(); }

QString stringPreference(const QString &key)
{
    return Preferences::standard().stringValue(key).value_or(QString());
}
} // namespace

std::optional<Config> resolveConfig(const QString &defaultModel)
{
    if (Preferences::standard().stringValue(providerKey).value_or(QStringLiteral("none")) != anthropic)
        return std::nullopt;
    const std::optional<QString> key = Keychain::byoLoad(anthropic);
    if (!key || key->isEmpty())
        return std::nullopt;

    QString baseURL = stringPreference(QStringLiteral("norvel.byo.baseurl.") + anthropic).trimmed();
    if (baseURL.isEmpty())
        baseURL = QString::fromLatin1(anthropicOrigin);
    else
        baseURL.replace(QString::fromLatin1(containerHostAlias), QStringLiteral("localhost"));

    QString model = stringPreference(QStringLiteral("norvel.byo.model.") + anthropic).trimmed();
    if (model.isEmpty())
        model = defaultModel;
    return Config{*key, baseURL, model};
}

QCoro::Task<QString> complete(QString prompt, Config config, std::optional<QString> system,
                              std::optional<QString> prefill, QStringList stopSequences, int maxTokens,
                              double timeout, platform::CancelToken cancel)
{
    const QUrl url(config.baseURL + QStringLiteral("/v1/messages"), QUrl::StrictMode);
    if (!url.isValid())
        throw LocalAIError(QStringLiteral("Geçersiz BYO uç noktası: ") + config.baseURL);

    ordered_json messages = ordered_json::array();
    messages.push_back({{"role", "user"}, {"content", utf8(prompt)}});
    if (prefill && !prefill->isEmpty())
        messages.push_back({{"role", "assistant"}, {"content", utf8(*prefill)}});

    ordered_json body = ordered_json::object();
    body["model"] = utf8(config.model);
    body["max_tokens"] = maxTokens;
    body["messages"] = std::move(messages);
    if (system && !system->isEmpty())
        body["system"] = utf8(*system);
    if (!stopSequences.isEmpty()) {
        ordered_json stops = ordered_json::array();
        for (const QString &s : stopSequences)
            stops.push_back(utf8(s));
        body["stop_sequences"] = std::move(stops);
    }

    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"x-api-key", config.apiKey.toUtf8()},
                       {"anthropic-version", "2023-06-01"},
                       {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = std::chrono::milliseconds(qint64(timeout * 1000.0));
    request.cancel = cancel;
    request.plainHttpHosts = {QString::fromLatin1(containerHostAlias)};

    HttpResponse response;
    try {
        response = co_await send(std::move(request));
    } catch (const TransportError &e) {
        // An exchange that ended without any HTTP status line.
        if (e.kind() == TransportError::Kind::BadServerResponse)
            throw LocalAIError(QStringLiteral("HTTP yanıtı yok"));
        throw;
    }

    if (response.status < 200 || response.status > 299)
        throw LocalAIError(QStringLiteral("HTTP ") + QString::number(response.status) + QStringLiteral(": ")
                           + UnicodeText::graphemePrefix(UnicodeText::decodeUtf8OrEmpty(response.body), 200));

    const ordered_json parsed = ordered_json::parse(response.body.constData(),
                                                    response.body.constData() + response.body.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw LocalAIError(QStringLiteral("Yanıt çözümlenemedi"));
    const auto content = parsed.find("content");
    if (content == parsed.end() || !content->is_array())
        throw LocalAIError(QStringLiteral("Yanıt çözümlenemedi"));
    for (const auto &block : *content)
        if (!block.is_object())
            throw LocalAIError(QStringLiteral("Yanıt çözümlenemedi"));

    for (const auto &block : *content) {
        const auto type = block.find("type");
        const auto text = block.find("text");
        if (type != block.end() && type->is_string() && type->get<std::string>() == "text" && text != block.end()
            && text->is_string())
            co_return QString::fromStdString(text->get<std::string>());
    }
    throw LocalAIError(QStringLiteral("Yanıtta metin yok"));
}

QString translatePrompt(const QString &text, const QString &sourceLang, const QString &targetLang)
{
    return QStringLiteral("Translate the following ") + sourceLang + QStringLiteral(" text to ") + targetLang
           + QStringLiteral(". ") + QStringLiteral("Return only the translation; no quotes, no explanations.\n\n")
           + QStringLiteral("Text: ") + text;
}

} // namespace norvel::LocalAI
