#pragma once

#include "backend/JsonCoding.h"
#include "platform/Error.h"
#include "platform/HttpTransport.h"

#include <QString>

#include <optional>

namespace norvel {

// What a web-service call can fail with, besides an unusable address (which
// comes as platform::UrlError). Each case has the Turkish text a user sees.
class NorvelAPIError : public Error
{
public:
    enum class Kind {
        Http,        // a status other than 401 outside 200-299, with the whole body
        Decoding,    // a 2xx answer that is not the expected record
        Network,     // the exchange failed in transport (time-out and cancellation included)
        Unauthorized // the service answered 401
    };

    static NorvelAPIError http(qint64 status, QString body);
    static NorvelAPIError decoding(DecodingError error);
    static NorvelAPIError network(platform::TransportError error);
    static NorvelAPIError unauthorized();

    Kind kind() const { return m_kind; }
    // Http only (0 and "" otherwise).
    qint64 status() const { return m_status; }
    QString body() const { return m_body; }
    // Decoding only.
    const std::optional<DecodingError> &decodingError() const { return m_decoding; }
    // Network only: the transport's own error, whose kind tells a time-out from
    // a cancellation from any other failure.
    const std::optional<platform::TransportError> &networkError() const { return m_network; }
    std::optional<platform::TransportError::Kind> transportKind() const;

    QString errorDescription() const override;

private:
    explicit NorvelAPIError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    qint64 m_status = 0;
    QString m_body;
    std::optional<DecodingError> m_decoding;
    std::optional<platform::TransportError> m_network;
};

} // namespace norvel
