#pragma once

#include <QString>

// Where Norvel keeps its files, following the XDG base directories.
namespace norvel::platform::Paths {

QString home();
QString documents();        // the user's Documents folder (the model hub cache lives below it)
QString applicationSupport(); // $XDG_DATA_HOME/Norvel
QString caches();           // $XDG_CACHE_HOME/norvel
QString config();           // $XDG_CONFIG_HOME/norvel (preferences)
QString configRoot();       // $XDG_CONFIG_HOME (autostart entries live below it)
QString runtime();          // $XDG_RUNTIME_DIR, else runtimeFallback(caches(), "/tmp")

// The runtime folder of a session that names none: a folder of this user
// alone, the same for every Norvel of the user on this machine, below
// cacheFolder; or, where that path leaves no room for a socket below it,
// tmpFolder/norvel-runtime-<uid> when that is this user's alone.
QString runtimeFallback(const QString &cacheFolder, const QString &tmpFolder);

// The longest path Qt's local server binds a socket at: sun_path's 108
// bytes less its NUL, and one more that Qt 6.4 keeps ("Name error" past it).
constexpr qsizetype maxSocketPathBytes = 106;

// A folder of this user alone with a short path, for a socket whose path
// below a deep folder passes that limit: the folder nameFile names while it
// is still this user's alone (a later start finds it there), else a new one
// made below tmpFolder, whose name nameFile then holds. nameFile must lie in
// a folder of this user alone. Empty when none can be made.
QString shortPrivateFolder(const QString &nameFile, const QString &tmpFolder = QStringLiteral("/tmp"));
// The folder nameFile names, when it is a folder (not a link) of this user
// that others have no access to; empty otherwise.
QString namedPrivateFolder(const QString &nameFile);

// Creates the folder and its parents with mode 0700 where they are new.
bool ensureDir(const QString &path);
// Makes the folder one of this user alone: created with mode 0700 where it is
// new; one already there must be a folder (not a link) of this user, and loses
// whatever access others had to it.
bool ensurePrivateDir(const QString &path);

} // namespace norvel::platform::Paths
