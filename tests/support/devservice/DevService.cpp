#include "support/devservice/DevService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

namespace norvel::test {
namespace {

constexpr const char *userId = "dev-user-1";
constexpr const char *email = "gelistirici@norvel.local";

QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject bodyObject(const FakeWebService::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

bool authorised(const FakeWebService::Request &request)
{
    return request.header("Authorization").startsWith("Bearer dev-token-");
}

FakeWebService::Answer unauthorised() { return FakeWebService::Answer::json(401, R"({"detail":"unauthorized"})"); }

FakeWebService::Answer html(const QString &page)
{
    FakeWebService::Answer a;
    a.status = 200;
    a.body = page.toUtf8();
    a.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    return a;
}

QString htmlEscape(const QString &s) { return s.toHtmlEscaped(); }

// A tiny stand-in for a translator: a few known words, else the text marked.
QString translateText(const QString &text, const QString &target)
{
    static const QList<std::pair<QString, QString>> words = {
        {QStringLiteral("hello"), QStringLiteral("merhaba")}, {QStringLiteral("world"), QStringLiteral("dünya")},
        {QStringLiteral("thank you"), QStringLiteral("teşekkürler")}, {QStringLiteral("book"), QStringLiteral("kitap")},
        {QStringLiteral("meeting"), QStringLiteral("toplantı")},  {QStringLiteral("deadline"), QStringLiteral("son tarih")},
    };
    QString out = text;
    for (const auto &[en, tr] : words) {
        if (target == QLatin1String("tr"))
            out.replace(en, tr, Qt::CaseInsensitive);
        else
            out.replace(tr, en, Qt::CaseInsensitive);
    }
    return out == text ? QStringLiteral("[%1] %2").arg(target, text) : out;
}

} // namespace

DevService::DevService(QObject *parent)
    : FakeWebService(parent)
{
    installRoutes();
}

QString DevService::callbackUrl() const
{
    const qint64 expiresAtMs = QDateTime::currentMSecsSinceEpoch() + tokenLifetimeDays * 24 * 3600 * 1000;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("token"), QStringLiteral("dev-token-") + id);
    q.addQueryItem(QStringLiteral("expires_at"), QString::number(expiresAtMs));
    q.addQueryItem(QStringLiteral("user_id"), QString::fromLatin1(userId));
    q.addQueryItem(QStringLiteral("email"), QString::fromLatin1(email));
    q.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("dev-refresh-") + id);
    return QStringLiteral("norvel://auth?") + q.toString(QUrl::FullyEncoded);
}

void DevService::installRoutes()
{
    route("GET", QStringLiteral("/extension-auth"), [this](const Request &) {
        const QString link = htmlEscape(callbackUrl());
        return html(QStringLiteral(
                        "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\">"
                        "<title>Norvel — yerel geliştirme hizmeti</title></head>"
                        "<body style=\"font-family:sans-serif;max-width:32em;margin:3em auto\">"
                        "<p style=\"background:#FEF3C7;padding:.6em\"><b>Yerel geliştirme hizmeti</b> — "
                        "gerçek hesap yok; bu sayfa yalnızca bu bilgisayarda çalışır.</p>"
                        "<h1>Norvel'a giriş</h1><p>Deneme hesabı: %1</p>"
                        "<p><a id=\"signin\" href=\"%2\" style=\"display:inline-block;padding:.6em 1.2em;"
                        "background:#6C63FF;color:white;border-radius:8px;text-decoration:none\">"
                        "Norvel'ı aç ve giriş yap</a></p></body></html>")
                        .arg(QString::fromLatin1(email), link));
    });
    route("GET", QStringLiteral("/words"), [](const Request &) {
        return html(QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Kelimelerim</title>"
                                   "</head><body><p><b>Yerel geliştirme hizmeti</b></p><h1>Kelimelerim</h1>"
                                   "<p>Kaydedilen kelimeler burada listelenir.</p></body></html>"));
    });

    route("POST", QStringLiteral("/api/v1/translate"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        const QJsonObject in = bodyObject(r);
        const QString text = in.value(QStringLiteral("text")).toString();
        const QString source = in.value(QStringLiteral("source_lang")).toString(QStringLiteral("en"));
        const QString target = in.value(QStringLiteral("target_lang")).toString(QStringLiteral("tr"));
        return Answer::json(200, json({{QStringLiteral("text"), translateText(text, target)},
                                       {QStringLiteral("source_lang"), source},
                                       {QStringLiteral("target_lang"), target}}));
    });
    route("POST", QStringLiteral("/api/v1/sentence/chunk"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        const QString sentence = bodyObject(r).value(QStringLiteral("sentence")).toString();
        QJsonArray chunks;
        static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z'-]{2,}"));
        auto it = word.globalMatch(sentence);
        while (it.hasNext() && chunks.size() < 8) {
            const auto m = it.next();
            chunks.append(QJsonObject{{QStringLiteral("text"), m.captured().toLower()},
                                      {QStringLiteral("type"), QStringLiteral("word")},
                                      {QStringLiteral("start"), m.capturedStart()},
                                      {QStringLiteral("end"), m.capturedEnd()},
                                      {QStringLiteral("meaning_tr"), translateText(m.captured().toLower(), QStringLiteral("tr"))},
                                      {QStringLiteral("source"), QStringLiteral("dictionary")}});
        }
        return Answer::json(200, json({{QStringLiteral("sentence"), sentence},
                                       {QStringLiteral("chunks"), chunks},
                                       {QStringLiteral("cache_hit"), false},
                                       {QStringLiteral("llm_used"), false}}));
    });
    route("POST", QStringLiteral("/api/v1/words/batch"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        QJsonArray results;
        const QJsonArray items = bodyObject(r).value(QStringLiteral("items")).toArray();
        for (const auto &item : items) {
            results.append(QJsonObject{
                {QStringLiteral("original_text"), item.toObject().value(QStringLiteral("original_text")).toString()},
                {QStringLiteral("status"), QStringLiteral("created")},
                {QStringLiteral("word_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        }
        return Answer::json(200, json({{QStringLiteral("items"), results},
                                       {QStringLiteral("idempotency_key"), QString::fromUtf8(r.header("Idempotency-Key"))},
                                       {QStringLiteral("cached"), false}}));
    });
    route("POST", QStringLiteral("/api/v1/dictation/clean"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        QString text = bodyObject(r).value(QStringLiteral("text")).toString().simplified();
        return Answer::json(200, json({{QStringLiteral("text"), text}}));
    });
    route("POST", QStringLiteral("/api/v1/agent/chat"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        const QJsonObject in = bodyObject(r);
        const bool dnd = in.value(QStringLiteral("dnd_mode")).toBool();
        return Answer::json(200, json({{QStringLiteral("reply"), QStringLiteral("Nice! Tell me more about your day.")},
                                       {QStringLiteral("words_to_learn"), QJsonArray{QStringLiteral("schedule")}},
                                       {QStringLiteral("dnd_acknowledged"), dnd}}));
    });
    route("GET", QStringLiteral("/api/v1/agent/memory"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        return Answer::json(200, json({{QStringLiteral("profession_slug"), QStringLiteral("software-engineer")},
                                       {QStringLiteral("cefr_level"), QStringLiteral("B1")},
                                       {QStringLiteral("known_word_count"), 120}}));
    });
    route("POST", QStringLiteral("/api/v1/agent/sessions"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        return Answer::json(200, json({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}}));
    });
    route("GET", QStringLiteral("/api/v1/me/settings"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        return Answer::json(200, json({{QStringLiteral("word_generation"), QStringLiteral("auto")},
                                       {QStringLiteral("agent_generate_reply"), true},
                                       {QStringLiteral("agent_speak_reply"), true},
                                       {QStringLiteral("agent_save_words"), true},
                                       {QStringLiteral("agent_save_conversation"), true},
                                       {QStringLiteral("agent_record_audio"), false}}));
    });
    route("POST", QStringLiteral("/api/v1/ai/validate-key"), [](const Request &r) {
        if (!authorised(r))
            return unauthorised();
        const bool valid = !r.header("X-AI-Key").trimmed().isEmpty();
        return Answer::json(200, json({{QStringLiteral("valid"), valid},
                                       {QStringLiteral("detail"), valid ? QStringLiteral("ok")
                                                                        : QStringLiteral("anahtar boş")}}));
    });
    // The recording upload carries the session id in its path.
    static const QRegularExpression recording(QStringLiteral("^/api/v1/agent/sessions/[0-9A-Fa-f-]{36}/recording$"));
    setFallback([](const Request &r) {
        if (r.method == "PUT" && recording.match(r.path).hasMatch())
            return authorised(r) ? Answer::json(200, R"({"ok":true})") : unauthorised();
        return Answer::json(404, R"({"detail":"not found"})");
    });
}

} // namespace norvel::test
