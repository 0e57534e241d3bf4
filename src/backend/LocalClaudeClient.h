#pragma once

#include "backend/LocalAI.h"
#include "backend/LocalClaudeError.h"
#include "platform/Async.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace norvel {

// The coach's replies straight from the Anthropic Messages API: a cached system
// prompt and one forced tool whose input carries the structured reply.
class LocalClaudeClient
{
public:
    static constexpr const char *defaultModel = "claude-sonnet-4-6";

    struct Reply
    {
        QString reply;
        QStringList wordsToLearn;
        bool dndAcknowledged = false;
        bool operator==(const Reply &) const = default;
    };

    explicit LocalClaudeClient(QString apiKey, QString baseURL = QString::fromLatin1(LocalAI::anthropicOrigin),
                               QString model = QString::fromLatin1(defaultModel));
    explicit LocalClaudeClient(const LocalAI::Config &config);

    QString apiKey() const { return m_apiKey; }
    QString baseURL() const { return m_baseURL; }
    QString model() const { return m_model; }

    // One coach turn. messages are the session's history entries, oldest first
    // ("role", "content"; other keys are not sent); the oldest user turn carries
    // contextBlock. Fails with LocalClaudeError, or with the transport's own error.
    QCoro::Task<Reply> chat(const QString &contextBlock, const QList<QVariantMap> &messages, int maxTokens,
                            platform::CancelToken cancel = {}) const;

    // The fixed system prompt of the coach.
    static QString coachPrompt();

private:
    QString m_apiKey;
    QString m_baseURL;
    QString m_model;
};

} // namespace norvel
