#pragma once

#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "voice/SessionRecorder.h"

#include "Program.h"
#include "shell/XKeyboard.h"
#include "support/devservice/DevService.h"

#include <QDir>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace norvel::test {

// The real program signed in as "dev-user" (bearer "dev-token-<tag>") with
// an account whose settings allow recording, which the service's default
// does not: every session it opens is recorded.
class RecordingProgramTest : public ::testing::Test
{
protected:
    explicit RecordingProgramTest(QString tag) : m_tag(std::move(tag)) {}

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        service.route("GET", QStringLiteral("/api/v1/me/settings"), [](const FakeWebService::Request &) {
            return FakeWebService::Answer::json(
                200, R"({"word_generation":"auto","agent_generate_reply":true,"agent_speak_reply":true,)"
                     R"("agent_save_words":true,"agent_save_conversation":true,"agent_record_audio":true})");
        });
        env = norvelEnvironment(service.origin());
        ASSERT_TRUE(keyboard.isOpen());

        StoredAuth auth;
        auth.idToken = QStringLiteral("dev-token-") + m_tag;
        auth.userId = QStringLiteral("dev-user");
        auth.expiresAt = QDateTime::currentDateTimeUtc().addDays(1);
        auth.refreshToken = QStringLiteral("dev-refresh-") + m_tag;
        ASSERT_TRUE(Keychain::save(auth.encode()));
    }

    // Opens the popover with its shortcut once the program has started: a
    // session whose spoken welcome is played and written into its recording.
    void openPopoverByShortcut(Program &norvel)
    {
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] açılır pencere açıldı"), 10000))
            << norvel.output().toStdString();
    }

    // The id (upper case) of the one recording still open under its
    // temporary name; empty when there is not exactly one.
    static QString openRecordingId()
    {
        const auto open = SessionRecorder::unfinishedRecordings();
        return open.size() == 1 ? open.front().first.toString(QUuid::WithoutBraces).toUpper() : QString();
    }

    QList<FakeWebService::Request> uploads() const
    {
        QList<FakeWebService::Request> found;
        for (const auto &request : service.requests())
            if (request.method == "PUT" && request.path.endsWith(QStringLiteral("/recording")))
                found << request;
        return found;
    }
    static QStringList recordings()
    {
        return QDir(SessionRecorder::recordingsFolder()).entryList({QStringLiteral("*.m4a")}, QDir::Files);
    }

    DevService service;
    QProcessEnvironment env;
    XKeyboard keyboard;

private:
    QString m_tag;
};

} // namespace norvel::test
