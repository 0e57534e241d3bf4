/*
 * Holds either the service's batch answer or a failure message in one variant. Each accessor
 * returns its own side, or an empty value when the result holds the other side.
 */
#include "translate/BatchSubmitResult.h"

namespace norvel {

BatchSubmitResult BatchSubmitResult::success(WordsBatchResponse response)
{
    return BatchSubmitResult(std::move(response));
}

BatchSubmitResult BatchSubmitResult::failure(QString message)
{
    return BatchSubmitResult(std::move(message));
}

const WordsBatchResponse &BatchSubmitResult::response() const
{
    // This function-local static lets a reference be returned on failure. It stays
    // default-constructed for the whole run.
    static const WordsBatchResponse none;
    const auto *value = std::get_if<WordsBatchResponse>(&m_value);
    return value ? *value : none;
}

QString BatchSubmitResult::failureMessage() const
{
    const auto *value = std::get_if<QString>(&m_value);
    return value ? *value : QString();
}

} // namespace norvel
