#include "backend/NorvelAPIError.h"

namespace norvel {

NorvelAPIError NorvelAPIError::http(qint64 status, QString body)
{
    NorvelAPIError e(Kind::Http);
    e.m_status = status;
    e.m_body = std::move(body);
    return e;
}

NorvelAPIError NorvelAPIError::decoding(DecodingError error)
{
    NorvelAPIError e(Kind::Decoding);
    e.m_decoding = std::move(error);
    return e;
}

NorvelAPIError NorvelAPIError::network(platform::TransportError error)
{
    NorvelAPIError e(Kind::Network);
    e.m_network = std::move(error);
    return e;
}

NorvelAPIError NorvelAPIError::unauthorized() { return NorvelAPIError(Kind::Unauthorized); }

std::optional<platform::TransportError::Kind> NorvelAPIError::transportKind() const
{
    if (!m_network)
        return std::nullopt;
    return m_network->kind();
}

QString NorvelAPIError::errorDescription() const
{
    switch (m_kind) {
    case Kind::Http:
        return QStringLiteral("HTTP ") + QString::number(m_status) + QStringLiteral(": ") + m_body;
    case Kind::Decoding:
        return QStringLiteral("Yanıt çözümlenemedi: ") + (m_decoding ? m_decoding->errorDescription() : QString());
    case Kind::Network:
        return m_network ? m_network->errorDescription() : QString();
    case Kind::Unauthorized:
        return QStringLiteral("Yetkisiz (401)");
    }
    return QString();
}

} // namespace norvel
