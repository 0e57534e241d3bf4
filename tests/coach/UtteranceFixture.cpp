#include "UtteranceFixture.h"

namespace norvel::test {

void UtteranceFixture::SetUp()
{
    CoachFixture::SetUp();
    signIn();
    setFlag(AgentCapabilities::speakReplyKey, false);
    setFlag(AgentCapabilities::saveConversationKey, false);
    setFlag(AgentCapabilities::saveWordsKey, false);
    paste.onPaste = [this] { chatsAtPaste = int(requestsTo(chatPath).size()); };
}

AgentController &UtteranceFixture::makeUtteranceController()
{
    AgentController::Dependencies deps;
    deps.recognitionEngine = recognition.engine();
    deps.speechEngine = voiceEngine;
    deps.speechManager = speech.get();
    deps.accessibilityTrusted = [this] { return trusted; };
    deps.clipboardPaste = &paste;
    deps.anthropicOrigin = web.origin(); // the coach's own key talks to the fake
    controller = std::make_unique<AgentController>(std::move(deps));
    controller->setAuthManager(auth.get());
    controller->setHotkeySettings(hotkeys.get());
    return *controller;
}

void UtteranceFixture::useOwnProvider()
{
    auto &prefs = platform::Preferences::standard();
    prefs.setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("anthropic"));
    prefs.setString(QStringLiteral("norvel.byo.baseurl.anthropic"), web.origin());
    ASSERT_TRUE(Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-own")));
}

UtteranceFixture::Answer UtteranceFixture::json(int status, const Json &body)
{
    return Answer::json(status, QByteArray::fromStdString(body.dump()));
}

UtteranceFixture::Answer UtteranceFixture::messagesText(const QString &text)
{
    return json(200, {{"content", Json::array({{{"type", "text"}, {"text", text.toStdString()}}})},
                      {"stop_reason", "stop_sequence"}});
}

UtteranceFixture::Answer UtteranceFixture::messagesTool(const QString &reply, const QStringList &words, bool dnd)
{
    Json list = Json::array();
    for (const QString &w : words)
        list.push_back(w.toStdString());
    const Json input = {{"reply", reply.toStdString()}, {"words_to_learn", list}, {"dnd_acknowledged", dnd}};
    return json(200, {{"content", Json::array({{{"type", "tool_use"}, {"name", "emit_agent_response"}, {"input", input}}})}});
}

UtteranceFixture::Answer UtteranceFixture::chatAnswer(const QString &reply, const QStringList &words, bool dnd)
{
    Json list = Json::array();
    for (const QString &w : words)
        list.push_back(w.toStdString());
    return json(200, {{"reply", reply.toStdString()}, {"words_to_learn", list}, {"dnd_acknowledged", dnd}});
}

UtteranceFixture::Answer UtteranceFixture::wordSaved(const QString &word, const QString &status)
{
    return json(200, {{"items", Json::array({{{"original_text", word.toStdString()}, {"status", status.toStdString()}}})},
                      {"idempotency_key", "K"},
                      {"cached", false}});
}

void UtteranceFixture::utter(const QString &text)
{
    test::await(controller->onUtterance(text));
    settle();
}

void UtteranceFixture::markCoachOnly()
{
    state().setMicState(MicState::listening);
    controller->finishListening(false);
}

QList<UtteranceFixture::Request> UtteranceFixture::requestsTo(const char *path) const
{
    QList<Request> found;
    for (const Request &r : web.requests())
        if (r.path == QLatin1String(path))
            found << r;
    return found;
}

} // namespace norvel::test
