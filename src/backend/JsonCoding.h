#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace norvel {

using Json = nlohmann::ordered_json;

// A JSON body that is not the record it should be. The description names the
// key or element at fault, e.g. "chunks[2].source: missing".
class DecodingError : public Error
{
public:
    DecodingError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    QString errorDescription() const override;

private:
    QString m_path;
    QString m_reason;
};

// Strict readers over one JSON object. A required field must be present,
// non-null and of its type; an optional one reads as absent when missing or
// null, and fails when present with another type. Unknown keys are ignored.
// Errors carry the path from the top of the body.
class JsonReader
{
public:
    JsonReader(const Json &object, QString path = {});

    QString requiredString(const char *key) const;
    std::optional<QString> optionalString(const char *key) const;
    qint64 requiredInteger(const char *key) const;
    std::optional<qint64> optionalInteger(const char *key) const;
    double requiredNumber(const char *key) const;
    bool requiredBool(const char *key) const;
    std::optional<bool> optionalBool(const char *key) const;
    QStringList requiredStringList(const char *key) const;
    // Reads each element of a required array with fn(JsonReader of the element).
    template<typename T, typename Fn>
    std::vector<T> requiredArray(const char *key, Fn fn) const
    {
        const Json &arr = field(key, "array");
        if (!arr.is_array())
            fail(key, QStringLiteral("expected array"));
        std::vector<T> out;
        out.reserve(arr.size());
        for (size_t i = 0; i < arr.size(); ++i)
            out.push_back(fn(JsonReader(arr[i], elementPath(key, i))));
        return out;
    }

    const Json &json() const { return m_json; }
    QString path() const { return m_path; }
    [[noreturn]] void fail(const char *key, const QString &reason) const;

private:
    const Json &field(const char *key, const char *kind) const; // required: present and not null
    const Json *optionalField(const char *key) const;           // nullptr when missing or null
    QString keyPath(const char *key) const;
    QString elementPath(const char *key, size_t index) const;

    const Json &m_json;
    QString m_path;
};

// Parses bytes into one JSON object; malformed or empty bytes, or another JSON
// value than an object, throw DecodingError.
Json parseJsonObject(const QByteArray &bytes);

// Compact UTF-8; never throws (invalid text is replaced).
QByteArray dumpJson(const Json &value);

inline std::string toUtf8(const QString &s) { return s.toStdString(); }

// Decodes a record type that has `static R fromJson(const JsonReader &)`.
template<typename R>
R decodeJson(const QByteArray &bytes)
{
    const Json object = parseJsonObject(bytes);
    return R::fromJson(JsonReader(object));
}

// Encodes a record type that has `Json toJson() const`.
template<typename B>
QByteArray encodeJson(const B &body)
{
    return dumpJson(body.toJson());
}

} // namespace norvel
