#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace norvel {

// The program's secrets in the desktop keyring, all under the service
// "com.quillmar.norvel.mac": the signed-in session (account "auth") and one API
// key per language-model provider (account "byo." + provider).
//
// Writes replace the stored item in one step, so a failed write leaves the
// earlier item in place, and they report whether they succeeded.
namespace Keychain {

inline constexpr const char *service = "com.quillmar.norvel.mac";
inline constexpr const char *sessionAccount = "auth";
inline constexpr const char *accessGroup = "com.quillmar.norvel.shared";

bool save(const QByteArray &data);
std::optional<QByteArray> load();
void remove(); // the session item, grouped and ungrouped ("delete" is a keyword here)

std::optional<QString> byoLoad(const QString &provider);
bool byoSave(const QString &provider, const QString &key);
void byoDeleteAll();

// Whether session items still use the shared access group (true until the
// keyring refuses the group; never true again in this process).
bool useAccessGroup();
// Tests: start over as a new process would.
void resetForTesting();

} // namespace Keychain
} // namespace norvel
