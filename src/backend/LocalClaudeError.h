#pragma once

#include "platform/Error.h"

namespace norvel {

// A failure of the direct coach client (and of the coach's own checks around
// it); the message is its description.
class LocalClaudeError : public Error
{
public:
    explicit LocalClaudeError(QString message) : m_message(std::move(message)) {}
    QString message() const { return m_message; }
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

} // namespace norvel
