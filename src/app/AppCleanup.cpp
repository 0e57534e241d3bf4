#include "app/AppCleanup.h"

#include "backend/Keychain.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "shell/LoginItemManager.h"
#include "voice/WhisperTranscriber.h"

#include <QDir>
#include <QFileInfo>

namespace norvel::AppCleanup {
namespace {

void deleteKeychain(const QString &service, const QString &account)
{
    // The status is of no interest: a missing item is what the wipe wants.
    platform::SecretStore::instance().remove({{QStringLiteral("service"), service},
                                              {QStringLiteral("account"), account}});
}

// Only an absolute path below the user's home is ever removed, so an unset
// base folder can never widen a removal to a shared or system folder.
bool isSafeToRemove(const QString &path)
{
    const QString home = QDir::cleanPath(platform::Paths::home());
    if (home.isEmpty() || !QDir::isAbsolutePath(home) || home == QLatin1String("/"))
        return false;
    const QString clean = QDir::cleanPath(path);
    return QDir::isAbsolutePath(clean) && clean.startsWith(home + QLatin1Char('/'));
}

void removeFolder(const QString &path)
{
    if (!isSafeToRemove(path)) {
        nlog(QStringLiteral("[Norvel] silme atlandı, güvenli olmayan yol: ") + path);
        return;
    }
    const QFileInfo info(path);
    // A link is removed itself; its target is never followed.
    if (info.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (info.isDir())
        QDir(path).removeRecursively();
}

// Removes the folder when nothing is left in it (other programs' files stay).
void removeIfEmpty(const QString &path)
{
    if (!path.isEmpty() && isSafeToRemove(path))
        QDir().rmdir(path);
}

} // namespace

QString bundleId()
{
    return QString::fromLatin1(platform::Preferences::mainDomain);
}

QStringList foldersToRemove()
{
    QStringList folders;
    for (const auto &row : WhisperTranscriber::catalog())
        if (const auto folder = WhisperTranscriber::modelFolder(row.variant))
            folders << *folder;
    const QString support = platform::Paths::applicationSupport();
    if (!support.isEmpty())
        folders << support;
    const QString caches = platform::Paths::caches();
    if (!caches.isEmpty())
        folders << caches;
    return folders;
}

void wipeAllData()
{
    const QString id = bundleId();
    nlog(QStringLiteral("[Norvel] tüm yerel veriler siliniyor"));

    Keychain::remove();
    Keychain::byoDeleteAll();
    deleteKeychain(QString::fromLatin1(Keychain::service), QString::fromLatin1(Keychain::sessionAccount));
    deleteKeychain(QStringLiteral("com.quillmar.norvel.anthropic-api-key"), QStringLiteral("apikey"));

    try {
        LoginItemManager::setEnabled(false);
    } catch (...) {
        // Dropped: the wipe goes on.
    }

    // Sealed: nothing in this process can write the preferences back.
    platform::Preferences::standard().removeAll(true);
    // The share program's settings and the damaged files set aside as
    // copies hold the user's settings as well; the folder goes when empty.
    for (const QString &domain : {id, QString::fromLatin1(platform::Preferences::shareDomain)})
        platform::Preferences::removeStoredDomain(domain);
    removeIfEmpty(platform::Paths::config());

    const QStringList folders = foldersToRemove();
    for (const QString &folder : folders)
        removeFolder(folder);
    // The hub's folders above our models go only when nothing else is in them.
    for (const auto &row : WhisperTranscriber::catalog()) {
        if (const auto folder = WhisperTranscriber::modelFolder(row.variant)) {
            const QString repository = QFileInfo(*folder).path();
            removeIfEmpty(repository);
            removeIfEmpty(QFileInfo(repository).path());
        }
    }

    // Linux keeps no per-program permission records to reset.
    nlog(QStringLiteral("[Norvel] izin sıfırlama atlandı: bu sistemde uygulama başına izin kaydı yok (")
         + id + QLatin1Char(')'));
}

} // namespace norvel::AppCleanup
