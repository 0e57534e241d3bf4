#pragma once

#include <QString>
#include <QStringList>

namespace norvel {

// Removes everything Norvel has stored for this user, so the next start is a
// first start: the keyring items, the opening-at-login entry, every
// preference of both programs (with the damaged files kept aside), the
// downloaded speech models, the support folder with the
// session recordings, and the caches. Nothing at the web service is touched.
//
// The preference store refuses writes afterwards, so the running process
// cannot bring the removed file back before it quits.
namespace AppCleanup {

// The preference domain, keyring service and permission bundle name.
QString bundleId();

// Synchronous, on the main thread; every step ignores its own failure and
// goes on with the next one.
void wipeAllData();

// The folders the wipe removes, in order: this program's own speech-model
// folders (never other programs' models in the shared hub folder), the
// support folder and the cache folder. Empty when a base folder is unknown.
QStringList foldersToRemove();

} // namespace AppCleanup
} // namespace norvel
