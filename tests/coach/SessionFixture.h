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
#include <QSet>

#include <cmath>
#include <memory>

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
        acceptSessionSaves();
        web.route("GET", QString::fromLatin1(memoryPath), FakeWebService::Answer::json(200, R"({"known_word_count":0})"));
        // As the real service: a recording is taken for a session it holds,
        // and refused with 404 for one it never got, unless a test says otherwise.
        web.setFallback([sessions = serviceSessions](const FakeWebService::Request &request) {
            const QString prefix = QString::fromLatin1(sessionsPath) + QLatin1Char('/');
            const QString suffix = QStringLiteral("/recording");
            if (request.method == "PUT" && request.path.startsWith(prefix) && request.path.endsWith(suffix)) {
                const QString id = request.path.mid(prefix.size(), request.path.size() - prefix.size() - suffix.size());
                return FakeWebService::Answer::json(sessions->contains(id) ? 200 : 404, "{}");
            }
            return FakeWebService::Answer::json(404, "{}");
        });
    }

    // Session saves are taken: the service holds each saved session from then on.
    void acceptSessionSaves()
    {
        web.route("POST", QString::fromLatin1(sessionsPath),
                  [sessions = serviceSessions](const FakeWebService::Request &request) {
                      sessions->insert(jsonOf(request).value(QStringLiteral("id")).toString());
                      return FakeWebService::Answer::json(200, R"({"id":"srv-1"})");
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

    // A finished recording of about one second, owned by the given account,
    // left by a session the service holds.
    QString writeRecording(const QUuid &id, const QString &owner = QString())
    {
        serviceSessions->insert(id.toString(QUuid::WithoutBraces).toUpper());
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
    // The ids of the sessions the service holds (shared with its handlers,
    // which may still run while the fixture tears down).
    std::shared_ptr<QSet<QString>> serviceSessions = std::make_shared<QSet<QString>>();
};

} // namespace norvel::test
