#include "backend/StoredAuth.h"

#include <cmath>

namespace norvel {

namespace {
// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceEpochMs = 978307200000LL;
// QDateTime keeps its range well inside this; beyond it a stored date is nonsense.
constexpr double maxAbsMs = 8.0e15;
} // namespace

bool StoredAuth::isValidAt(const QDateTime &now) const
{
    return now.addSecs(validityMarginSecs) < expiresAt;
}

double StoredAuth::toReferenceSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

QDateTime StoredAuth::fromReferenceSeconds(double seconds)
{
    const double ms = seconds * 1000.0 + double(referenceEpochMs);
    if (!std::isfinite(ms) || std::fabs(ms) > maxAbsMs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

Json StoredAuth::toJson() const
{
    Json j = Json::object();
    j["idToken"] = toUtf8(idToken);
    j["expiresAt"] = toReferenceSeconds(expiresAt);
    j["userId"] = toUtf8(userId);
    if (email)
        j["email"] = toUtf8(*email);
    if (refreshToken)
        j["refreshToken"] = toUtf8(*refreshToken);
    return j;
}

StoredAuth StoredAuth::fromJson(const JsonReader &reader)
{
    StoredAuth auth;
    auth.idToken = reader.requiredString("idToken");
    auth.expiresAt = fromReferenceSeconds(reader.requiredNumber("expiresAt"));
    if (!auth.expiresAt.isValid())
        reader.fail("expiresAt", QStringLiteral("out of range"));
    auth.userId = reader.requiredString("userId");
    auth.email = reader.optionalString("email");
    auth.refreshToken = reader.optionalString("refreshToken");
    return auth;
}

QByteArray StoredAuth::encode() const
{
    return encodeJson(*this);
}

std::optional<StoredAuth> StoredAuth::decode(const QByteArray &bytes)
{
    try {
        return decodeJson<StoredAuth>(bytes);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace norvel
