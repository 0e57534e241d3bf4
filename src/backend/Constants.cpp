#include "backend/Constants.h"

#include "norvel/BuildConfig.h"

#include <QtGlobal>

#include <mutex>

namespace norvel::Constants {
namespace {

std::optional<QString> environmentValue(const char *name)
{
    // An empty value counts as unset.
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString origin(const char *variable, const char *builtIn)
{
    if (auto value = environmentValue(variable)) {
        if (value->endsWith(QLatin1Char('/')))
            value->chop(1);
        return *value;
    }
    return QString::fromUtf8(builtIn);
}

std::mutex g_keyMutex;
std::optional<std::optional<QString>> g_key; // outer: computed yet; inner: the key
} // namespace

QString apiBase() { return origin("NORVEL_API_BASE", build::apiOrigin); }

QString webBase() { return origin("NORVEL_WEB_BASE", build::webOrigin); }

std::optional<QString> firebaseApiKey()
{
    // Concurrent first reads must all see the one value that gets fixed.
    std::scoped_lock lock(g_keyMutex);
    if (!g_key) {
        std::optional<QString> key = environmentValue("NORVEL_FIREBASE_API_KEY");
        if (!key) {
            const QString builtIn = QString::fromUtf8(build::firebaseApiKey);
            if (!builtIn.isEmpty())
                key = builtIn;
        }
        g_key = key;
    }
    return *g_key;
}

void resetFirebaseApiKeyForTesting()
{
    std::scoped_lock lock(g_keyMutex);
    g_key.reset();
}

} // namespace norvel::Constants
