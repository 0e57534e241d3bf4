#pragma once

#include <QString>

#include <exception>
#include <string>

namespace norvel {

// Base of every failure that reaches a caller. errorDescription() is the text a
// user may be shown; what() carries the same text for logs and test output.
class Error : public std::exception
{
public:
    Error() = default;
    virtual QString errorDescription() const = 0;
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// A failure whose description is fixed when it is thrown.
class MessageError : public Error
{
public:
    explicit MessageError(QString message) : m_message(std::move(message)) {}
    QString errorDescription() const override { return m_message; }

private:
    QString m_message;
};

// Describes any exception for a log line or an error text.
QString describeException(const std::exception_ptr &error);

} // namespace norvel
