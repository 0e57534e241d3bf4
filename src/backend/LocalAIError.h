#pragma once

#include "platform/Error.h"

namespace norvel {

// A failure of the own-provider Messages client; its message is the Turkish
// text shown or logged as it is.
class LocalAIError : public Error
{
public:
    explicit LocalAIError(QString message) : m_message(std::move(message)) {}
    QString message() const { return m_message; }
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

} // namespace norvel
