#include "platform/linux/LibsecretStore.h"

#include "platform/Log.h"

#include <libsecret/secret.h>

#include <atomic>

namespace norvel::platform {
namespace {

// Items are matched by attributes only (not by schema name), so an item written
// by another tool with the same attributes is found too.
const SecretSchema *schema()
{
    static const SecretSchema s = {
        "com.quillmar.norvel.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

struct Table
{
    GHashTable *table;
    explicit Table(const SecretStore::Attributes &attributes)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            g_hash_table_insert(table, g_strdup(it.key().toUtf8().constData()), g_strdup(it.value().toUtf8().constData()));
    }
    ~Table() { g_hash_table_unref(table); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
};

int fail(const char *what, GError *error)
{
    // The message names the D-Bus failure only; it never holds the secret.
    nlog(QStringLiteral("[Keychain] %1 failed: %2")
             .arg(QLatin1String(what), error ? QString::fromUtf8(error->message) : QStringLiteral("unknown")));
    if (error)
        g_error_free(error);
    return SecretStore::Failure;
}
} // namespace

int LibsecretStore::store(const Attributes &attributes, const QByteArray &secret, const QString &label)
{
    Table t(attributes);
    GError *error = nullptr;
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    const gboolean ok = secret_password_storev_binary_sync(schema(), t.table, SECRET_COLLECTION_DEFAULT,
                                                           label.toUtf8().constData(), value, nullptr, &error);
    secret_value_unref(value);
    return ok ? Success : fail("store", error);
}

std::pair<int, std::optional<QByteArray>> LibsecretStore::lookup(const Attributes &attributes)
{
    Table t(attributes);
    GError *error = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), t.table, nullptr, &error);
    if (error)
        return {fail("lookup", error), std::nullopt};
    if (!value)
        return {ItemNotFound, std::nullopt};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray out(bytes, qsizetype(length));
    secret_value_unref(value);
    return {Success, out};
}

int LibsecretStore::remove(const Attributes &attributes)
{
    Table t(attributes);
    GError *error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), t.table, nullptr, &error);
    if (error)
        return fail("remove", error);
    return removed ? Success : ItemNotFound;
}

namespace {
std::atomic<SecretStore *> g_store{nullptr};
}

SecretStore &SecretStore::instance()
{
    static LibsecretStore real;
    SecretStore *s = g_store.load();
    return s ? *s : real;
}

void SecretStore::setInstance(SecretStore *store) { g_store.store(store); }

} // namespace norvel::platform
