#include "backend/JsonCoding.h"

#include <cmath>

namespace norvel {

QString DecodingError::errorDescription() const
{
    return m_path.isEmpty() ? m_reason : m_path + QStringLiteral(": ") + m_reason;
}

JsonReader::JsonReader(const Json &object, QString path) : m_json(object), m_path(std::move(path))
{
    if (!m_json.is_object())
        throw DecodingError(m_path, QStringLiteral("expected object"));
}

QString JsonReader::keyPath(const char *key) const
{
    const QString k = QString::fromUtf8(key);
    return m_path.isEmpty() ? k : m_path + QLatin1Char('.') + k;
}

QString JsonReader::elementPath(const char *key, size_t index) const
{
    return keyPath(key) + QStringLiteral("[%1]").arg(index);
}

void JsonReader::fail(const char *key, const QString &reason) const { throw DecodingError(keyPath(key), reason); }

const Json &JsonReader::field(const char *key, const char *kind) const
{
    auto it = m_json.find(key);
    if (it == m_json.end())
        fail(key, QStringLiteral("missing"));
    if (it->is_null())
        fail(key, QStringLiteral("null where %1 expected").arg(QLatin1String(kind)));
    return *it;
}

const Json *JsonReader::optionalField(const char *key) const
{
    auto it = m_json.find(key);
    if (it == m_json.end() || it->is_null())
        return nullptr;
    return &*it;
}

namespace {
// A JSON number holding a whole number within the signed 64-bit range: 3, but
// also 3.0 or 1e2, which a service may write for the same value. A fraction,
// an infinity or a value out of range is none.
std::optional<qint64> wholeNumber(const Json &v)
{
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() > std::uint64_t(INT64_MAX) ? std::nullopt
                                                                 : std::optional<qint64>(qint64(v.get<std::uint64_t>()));
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (!v.is_number_float())
        return std::nullopt;
    const double d = v.get<double>();
    // 2^63 is exact as a double; every double below it converts without overflow.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}
} // namespace

QString JsonReader::requiredString(const char *key) const
{
    const Json &v = field(key, "string");
    if (!v.is_string())
        fail(key, QStringLiteral("expected string"));
    return QString::fromStdString(v.get_ref<const std::string &>());
}

std::optional<QString> JsonReader::optionalString(const char *key) const
{
    const Json *v = optionalField(key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        fail(key, QStringLiteral("expected string"));
    return QString::fromStdString(v->get_ref<const std::string &>());
}

qint64 JsonReader::requiredInteger(const char *key) const
{
    const Json &v = field(key, "integer");
    const std::optional<qint64> n = wholeNumber(v);
    if (!n)
        fail(key, QStringLiteral("expected integer"));
    return *n;
}

std::optional<qint64> JsonReader::optionalInteger(const char *key) const
{
    const Json *v = optionalField(key);
    if (!v)
        return std::nullopt;
    const std::optional<qint64> n = wholeNumber(*v);
    if (!n)
        fail(key, QStringLiteral("expected integer"));
    return *n;
}

double JsonReader::requiredNumber(const char *key) const
{
    const Json &v = field(key, "number");
    if (!v.is_number())
        fail(key, QStringLiteral("expected number"));
    return v.get<double>();
}

bool JsonReader::requiredBool(const char *key) const
{
    const Json &v = field(key, "bool");
    if (!v.is_boolean())
        fail(key, QStringLiteral("expected bool"));
    return v.get<bool>();
}

std::optional<bool> JsonReader::optionalBool(const char *key) const
{
    const Json *v = optionalField(key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        fail(key, QStringLiteral("expected bool"));
    return v->get<bool>();
}

QStringList JsonReader::requiredStringList(const char *key) const
{
    const Json &v = field(key, "array");
    if (!v.is_array())
        fail(key, QStringLiteral("expected array"));
    QStringList out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string())
            throw DecodingError(elementPath(key, i), QStringLiteral("expected string"));
        out << QString::fromStdString(v[i].get_ref<const std::string &>());
    }
    return out;
}

Json parseJsonObject(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw DecodingError({}, QStringLiteral("empty body"));
    Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded())
        throw DecodingError({}, QStringLiteral("malformed JSON"));
    if (!parsed.is_object())
        throw DecodingError({}, QStringLiteral("expected object"));
    return parsed;
}

QByteArray dumpJson(const Json &value)
{
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace norvel
