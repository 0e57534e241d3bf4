#pragma once

#include "backend/WireRecords.h"

#include <QString>

#include <variant>

namespace norvel {

// The outcome of the last word save: the service's whole answer, or the text
// the user is shown about the failure.
class BatchSubmitResult
{
public:
    enum class Kind { success, failure };

    static BatchSubmitResult success(WordsBatchResponse response);
    static BatchSubmitResult failure(QString message);

    Kind kind() const { return m_value.index() == 0 ? Kind::success : Kind::failure; }
    bool isSuccess() const { return kind() == Kind::success; }
    // The service's answer; only for success (an empty answer otherwise).
    const WordsBatchResponse &response() const;
    // The failure text; only for failure (empty otherwise).
    QString failureMessage() const;

private:
    explicit BatchSubmitResult(std::variant<WordsBatchResponse, QString> value) : m_value(std::move(value)) {}

    std::variant<WordsBatchResponse, QString> m_value;
};

} // namespace norvel
