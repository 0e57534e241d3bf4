#include "platform/Preferences.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace norvel::platform {
namespace {
using json = nlohmann::ordered_json;

// A file that does not parse is kept aside under its name and this, then the time.
const QString corruptSuffix = QStringLiteral(".corrupt-");

// Raw bytes are stored as {"$data": "<base64>"} so they stay apart from text.
constexpr const char *dataTag = "$data";

std::string key8(const QString &key) { return key.toStdString(); }

std::mutex &standardMutex()
{
    static std::mutex m;
    return m;
}
std::unique_ptr<Preferences> &standardStore()
{
    static std::unique_ptr<Preferences> s;
    return s;
}
QString &standardDomain()
{
    static QString d = QString::fromLatin1(Preferences::mainDomain);
    return d;
}

// Writing a value back recurses once per level of nesting, so a file nested
// thousands of levels deep would load and then overflow the stack at the first
// write, at every start. Real preferences nest a few levels; such a file is
// damaged like any other that does not parse.
constexpr int maxNesting = 512;

bool nestsTooDeep(const QByteArray &bytes)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool isData(const json &v) { return v.is_object() && v.size() == 1 && v.contains(dataTag) && v[dataTag].is_string(); }
bool isStringArray(const json &v)
{
    if (!v.is_array())
        return false;
    for (const auto &e : v)
        if (!e.is_string())
            return false;
    return true;
}
} // namespace

Preferences::Preferences(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath))
{
    load();
}

Preferences::~Preferences() = default;

Preferences &Preferences::standard()
{
    std::scoped_lock lock(standardMutex());
    auto &s = standardStore();
    if (!s)
        s = std::make_unique<Preferences>(domainFilePath(standardDomain()));
    return *s;
}

QString Preferences::domainFilePath(const QString &domain)
{
    return Paths::config() + QLatin1Char('/') + domain + QStringLiteral(".json");
}

void Preferences::removeStoredDomain(const QString &domain)
{
    if (domain.isEmpty())
        return;
    const QFileInfo file(domainFilePath(domain));
    QFile::remove(file.filePath());
    // The copies load() set aside hold the user's old settings too. A link
    // among them is removed itself, never followed.
    QDir folder(file.path());
    const QStringList aside = folder.entryList({file.fileName() + corruptSuffix + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : aside)
        QFile::remove(folder.filePath(name));
}

void Preferences::setStandardDomain(const QString &domain)
{
    std::scoped_lock lock(standardMutex());
    standardDomain() = domain;
}

void Preferences::resetStandard()
{
    std::scoped_lock lock(standardMutex());
    standardStore().reset();
}

void Preferences::load()
{
    std::scoped_lock lock(m_mutex);
    m_values = json::object();
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        nlog(QStringLiteral("[Preferences] cannot read %1: %2").arg(m_path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    json parsed = nestsTooDeep(bytes) ? json(json::value_t::discarded)
                                      : json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        m_values = std::move(parsed);
        return;
    }
    // Keep the damaged file for the user instead of overwriting it with the next write.
    const QString aside = m_path + corruptSuffix
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
    if (QFile::rename(m_path, aside))
        nlog(QStringLiteral("[Preferences] %1 did not parse; kept it as %2 and started empty").arg(m_path, aside));
    else
        nlog(QStringLiteral("[Preferences] %1 did not parse and could not be moved aside").arg(m_path));
}

void Preferences::reload() { load(); }

const json *Preferences::findLocked(const QString &key) const
{
    auto it = m_values.find(key8(key));
    return it == m_values.end() ? nullptr : &*it;
}

Preferences::Kind Preferences::kind(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v)
        return Kind::Absent;
    if (v->is_boolean())
        return Kind::Bool;
    if (v->is_number_integer())
        return Kind::Integer;
    if (v->is_number_float())
        return Kind::Double;
    if (v->is_string())
        return Kind::String;
    if (isData(*v))
        return Kind::Data;
    if (isStringArray(*v))
        return Kind::StringArray;
    return Kind::Other;
}

QStringList Preferences::keys() const
{
    std::scoped_lock lock(m_mutex);
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> Preferences::integerValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<double> Preferences::doubleValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QString> Preferences::stringValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QByteArray> Preferences::dataValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !isData(*v))
        return std::nullopt;
    const auto &b64 = (*v)[dataTag].get_ref<const std::string &>();
    return QByteArray::fromBase64(QByteArray::fromStdString(b64));
}

std::optional<QStringList> Preferences::stringArrayValue(const QString &key) const
{
    std::scoped_lock lock(m_mutex);
    const json *v = findLocked(key);
    if (!v || !isStringArray(*v))
        return std::nullopt;
    QStringList out;
    for (const auto &e : *v)
        out << QString::fromStdString(e.get<std::string>());
    return out;
}

void Preferences::setBool(const QString &key, bool value) { write(key, json(value)); }
void Preferences::setInteger(const QString &key, qint64 value) { write(key, json(std::int64_t(value))); }
void Preferences::setDouble(const QString &key, double value) { write(key, json(value)); }
void Preferences::setString(const QString &key, const QString &value) { write(key, json(value.toStdString())); }
void Preferences::setData(const QString &key, const QByteArray &value)
{
    json v = json::object();
    v[dataTag] = value.toBase64().toStdString();
    write(key, std::move(v));
}
void Preferences::setStringArray(const QString &key, const QStringList &value)
{
    json v = json::array();
    for (const auto &s : value)
        v.push_back(s.toStdString());
    write(key, std::move(v));
}

void Preferences::remove(const QString &key)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_sealed || !m_values.contains(key8(key)))
            return;
        m_values.erase(key8(key));
        saveLocked();
    }
    Q_EMIT changed(key);
}

void Preferences::write(const QString &key, json value)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_sealed)
            return;
        m_values[key8(key)] = std::move(value);
        saveLocked();
    }
    Q_EMIT changed(key);
}

void Preferences::removeAll(bool sealAfter)
{
    QStringList removed;
    {
        std::scoped_lock lock(m_mutex);
        for (auto it = m_values.begin(); it != m_values.end(); ++it)
            removed << QString::fromStdString(it.key());
        m_values = json::object();
        QFile::remove(m_path);
        m_sealed = m_sealed || sealAfter;
    }
    for (const auto &k : removed)
        Q_EMIT changed(k);
}

bool Preferences::isSealed() const
{
    std::scoped_lock lock(m_mutex);
    return m_sealed;
}

bool Preferences::saveLocked()
{
    if (!Paths::ensureDir(QFileInfo(m_path).path())) {
        nlog(QStringLiteral("[Preferences] cannot create the folder of %1").arg(m_path));
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        nlog(QStringLiteral("[Preferences] cannot write %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = m_values.dump(2, ' ', false, json::error_handler_t::replace);
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        nlog(QStringLiteral("[Preferences] cannot write %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace norvel::platform
