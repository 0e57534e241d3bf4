#pragma once

#include "backend/WireRecords.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace norvel {

namespace platform {
class Preferences;
}

// Seeds the local preferences from the user's settings at the web service.
// Seeding writes only keys that hold no value at all, so a value set by the
// user, by a migration or by an earlier pull always wins over later pulls.
namespace SettingsSync {

inline constexpr const char *generationModeKey = "norvel.words.generationMode";
inline constexpr const char *modeMigratedKey = "norvel.words.modeMigrated.v1";
inline constexpr const char *autoGenerateKey = "norvel.words.autoGenerate";

// Runs the generation-mode migration, pulls GET "/api/v1/me/settings" and seeds
// the standard preferences. Never fails: a failed pull is logged and seeds nothing.
QCoro::Task<void> syncSettings(QString token);

// One-time move of the older Boolean word-generation switch to the mode text
// ("full" / "none"), guarded by modeMigratedKey.
void migrateGenerationModeIfNeeded(platform::Preferences &defaults);

void seed(const RemoteSettings &settings, platform::Preferences &defaults);
void seedIfUntouched(const QString &key, const QString &value, platform::Preferences &defaults);
void seedIfUntouched(const QString &key, bool value, platform::Preferences &defaults);

} // namespace SettingsSync
} // namespace norvel
