#pragma once

#include "CoachFixture.h"
#include "ScriptedClipboardPaste.h"

#include "backend/AgentCapabilities.h"
#include "backend/Keychain.h"

#include <nlohmann/json.hpp>

namespace norvel::test {

// A coach for the utterance pipeline: signed in (by default), its paste at
// the cursor recorded by a ScriptedClipboardPaste, the web service and the
// Messages API of the user's own account both served by FakeWebService.
// Speech, session saves and words are off unless a test turns them on, so
// each test sees only the step it is about.
class UtteranceFixture : public CoachFixture
{
public:
    using Json = nlohmann::json;
    using Answer = FakeWebService::Answer;
    using Request = FakeWebService::Request;

    static constexpr const char *cleanPath = "/api/v1/dictation/clean";
    static constexpr const char *chatPath = "/api/v1/agent/chat";
    static constexpr const char *wordsPath = "/api/v1/words/batch";
    static constexpr const char *messagesPath = "/v1/messages";

protected:
    void SetUp() override;

    // The controller on the scripted parts, with the recorded paste.
    AgentController &makeUtteranceController();

    static void setFlag(const char *key, bool on) { platform::Preferences::standard().setBool(QString::fromLatin1(key), on); }
    // The user's own Anthropic account, served by the fake at its origin.
    void useOwnProvider();

    // Answers of the fakes.
    static Answer json(int status, const Json &body);
    static Answer messagesText(const QString &text);
    static Answer messagesTool(const QString &reply, const QStringList &words, bool dnd);
    static Answer chatAnswer(const QString &reply, const QStringList &words = {}, bool dnd = false);
    static Answer wordSaved(const QString &word, const QString &status = QStringLiteral("created"));

    // Runs one utterance to its end (dictation and coach turn), then lets the
    // work it started run on.
    void utter(const QString &text);
    // The coach-only mark, as a finished capture without paste leaves it.
    void markCoachOnly();

    QList<Request> requestsTo(const char *path) const;
    static Json bodyOf(const Request &request) { return Json::parse(request.body.toStdString()); }

    ScriptedClipboardPaste paste;
    // Chat requests the service had received when the paste happened.
    int chatsAtPaste = -1;
};

} // namespace norvel::test
