#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace norvel::platform {

// The program's typed settings: one JSON file per domain under
// $XDG_CONFIG_HOME/norvel/<domain>.json. A key is absent or holds one kind of
// value; reading it as another kind gives nothing, which callers treat apart
// from absence where it matters. Every write is saved at once, atomically
// (written aside, then renamed). A file that does not parse is kept aside as
// "<name>.corrupt-<time>" and reported, never silently dropped.
// Safe from any thread; changed() is emitted in the writer's thread.
class Preferences : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Absent, Bool, Integer, Double, String, Data, StringArray, Other };

    static constexpr const char *mainDomain = "com.quillmar.norvel.mac";
    // The share program's own settings, beside the main program's.
    static constexpr const char *shareDomain = "com.quillmar.norvel.share";

    explicit Preferences(QString filePath, QObject *parent = nullptr);
    ~Preferences() override;

    // The process's store. Its domain is mainDomain unless the program chose
    // another before first use (the share program has its own).
    static Preferences &standard();
    static void setStandardDomain(const QString &domain);
    // Tests: drop the standard store so the next use reopens it from the current environment.
    static void resetStandard();

    QString filePath() const { return m_path; }

    // Where a domain's file lives.
    static QString domainFilePath(const QString &domain);
    // Removes a domain's file and the damaged copies kept aside beside it,
    // without opening it (another program's domain, or what is left of this
    // one after removeAll()).
    static void removeStoredDomain(const QString &domain);

    Kind kind(const QString &key) const;
    bool contains(const QString &key) const { return kind(key) != Kind::Absent; }
    QStringList keys() const;

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    // An integer reads as a double too.
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QStringList> stringArrayValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setStringArray(const QString &key, const QStringList &value);
    void remove(const QString &key);

    // Removes every key and the file. With sealAfter, the store then refuses all
    // writes for the rest of the process (the data wipe: nothing may come back).
    void removeAll(bool sealAfter = false);
    bool isSealed() const;

    // Re-reads the file (tests, and after another process changed it).
    void reload();

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    void write(const QString &key, nlohmann::ordered_json value);
    bool saveLocked();
    const nlohmann::ordered_json *findLocked(const QString &key) const;

    QString m_path;
    mutable std::mutex m_mutex;
    nlohmann::ordered_json m_values;
    bool m_sealed = false;
};

} // namespace norvel::platform
