#include "backend/JsonCoding.h"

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
bool isInt64(const Json &v)
{
    if (!v.is_number_integer())
        return false;
    return !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX));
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
    if (!isInt64(v))
        fail(key, QStringLiteral("expected integer"));
    return v.get<std::int64_t>();
}

std::optional<qint64> JsonReader::optionalInteger(const char *key) const
{
    const Json *v = optionalField(key);
    if (!v)
        return std::nullopt;
    if (!isInt64(*v))
        fail(key, QStringLiteral("expected integer"));
    return v->get<std::int64_t>();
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
