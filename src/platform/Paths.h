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
QString runtime();          // $XDG_RUNTIME_DIR, else a private folder under /tmp

// Creates the folder and its parents with mode 0700 where they are new.
bool ensureDir(const QString &path);

} // namespace norvel::platform::Paths
