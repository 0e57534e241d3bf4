#pragma once

#include "CoachFixture.h"

#include "backend/Constants.h"
#include "platform/AudioFileInfo.h"
#include "voice/SessionRecorder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace norvel::test {

// The coach's sessions and recordings against FakeWebService: sign-ins of
// named accounts, the session, memory and recording routes, and real
// recordings written by SessionRecorder into the test's own HOME.
class SessionFixture : public CoachFixture
{
protected:
    static constexpr const char *sessionsPath = "/api/v1/agent/sessions";
    static constexpr const char *memoryPath = "/api/v1/agent/memory";

    void SetUp() override
    {
        CoachFixture::SetUp();
        firebaseKey.emplace("NORVEL_FIREBASE_API_KEY", QByteArrayLiteral("test-key"));
        Constants::resetFirebaseApiKeyForTesting();
        web.route("POST", QString::fromLatin1(sessionsPath), FakeWebService::Answer::json(200, R"({"id":"srv-1"})"));
        web.route("GET", QString::fromLatin1(memoryPath), FakeWebService::Answer::json(200, R"({"known_word_count":0})"));
        // Every recording upload is accepted unless a test says otherwise.
        web.setFallback([](const FakeWebService::Request &request) {
            if (request.method == "PUT" && request.path.endsWith(QStringLiteral("/recording")))
                return FakeWebService::Answer::json(200, "{}");
            return FakeWebService::Answer::json(404, "{}");
        });
    }

    void TearDown() override
    {
        // Requests still on their way end before the parts they use go away.
        if (controller)
            waitFor([this] { return !controller->isSavingSession(); });
        test::spin(100);
        CoachFixture::TearDown();
        Constants::resetFirebaseApiKeyForTesting();
    }

    // A session of the given account. With validSecs under a minute every
    // token request refreshes it at the identity provider ("/v1/token").
    void signInAs(const QString &userId, const QString &token, qint64 validSecs = 86400)
    {
        auth->startLogin();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), token);
        query.addQueryItem(QStringLiteral("expires_at"),
                           QString::number(clock.nowUtc().addSecs(validSecs).toMSecsSinceEpoch()));
        query.addQueryItem(QStringLiteral("user_id"), userId);
        query.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("refresh-") + userId);
        ASSERT_TRUE(auth->handleCallbackURL(QStringLiteral("norvel://auth?") + query.toString(QUrl::FullyEncoded)));
    }

    static std::vector<float> tone(double rate, double seconds)
    {
        std::vector<float> samples(size_t(rate * seconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / rate));
        return samples;
    }

    // A finished recording of about one second, owned by the given account.
    static QString writeRecording(const QUuid &id, const QString &owner = QString())
    {
        SessionRecorder recorder(id);
        recorder.setOwner(owner);
        recorder.append(tone(16000, 1.0), 16000);
        const auto finished = test::await(recorder.finish());
        EXPECT_TRUE(finished.has_value());
        return finished ? finished->url : QString();
    }

    static void setModified(const QString &path, const QDateTime &time)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    QList<FakeWebService::Request> requestsTo(const QByteArray &method, const QString &pathPart) const
    {
        QList<FakeWebService::Request> found;
        for (const auto &request : web.requests())
            if (request.method == method && request.path.contains(pathPart))
                found << request;
        return found;
    }
    QList<FakeWebService::Request> uploads() const { return requestsTo("PUT", QStringLiteral("/recording")); }
    QList<FakeWebService::Request> saves() const { return requestsTo("POST", QString::fromLatin1(sessionsPath)); }

    static QString uploadPath(const QUuid &id)
    {
        return QString::fromLatin1(sessionsPath) + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper()
               + QStringLiteral("/recording");
    }

    static QJsonObject jsonOf(const FakeWebService::Request &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Waits (bounded, real time) until the condition holds, running the event loop.
    bool eventually(const std::function<bool()> &pred) { return waitFor(pred, 10000); }

    std::optional<ScopedEnv> firebaseKey;
};

} // namespace norvel::test
