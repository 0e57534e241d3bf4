#pragma once

#include "backend/JsonCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace norvel {

// The signed-in session, stored as JSON in the keyring's session item and read
// by every program of ours that shares that item. "expiresAt" is seconds (with
// fraction) since 2001-01-01 00:00:00 UTC, the reference date the other
// readers of the item use, not since 1970.
struct StoredAuth
{
    QString idToken;
    QDateTime expiresAt; // UTC
    QString userId;
    std::optional<QString> email;
    std::optional<QString> refreshToken;

    // Valid only while now + 60 s lies strictly before expiresAt.
    static constexpr qint64 validityMarginSecs = 60;
    bool isValidAt(const QDateTime &now) const;

    Json toJson() const;
    static StoredAuth fromJson(const JsonReader &reader);

    // The keyring item's bytes; decode() gives nothing for bytes that are not a session.
    QByteArray encode() const;
    static std::optional<StoredAuth> decode(const QByteArray &bytes);

    // Seconds since 2001-01-01 00:00:00 UTC and back.
    static double toReferenceSeconds(const QDateTime &time);
    static QDateTime fromReferenceSeconds(double seconds);

    bool operator==(const StoredAuth &other) const = default;
};

} // namespace norvel
