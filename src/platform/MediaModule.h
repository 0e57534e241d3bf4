#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace norvel::platform::MediaModule {

// The recording writer, the audio file information and the time stretch live
// in norvel-media, a module opened on first use so that FFmpeg costs nothing
// at start. It is looked for in the installation's library folder
// (<bindir>/../lib/norvel), beside the program, and, for a program run from
// its build folder, in that build folder.

// Finds the module and keeps its file open, without loading it, so that the
// first use opens the very file that was there at start: a package upgrade
// renames new files over the program and the module while the program runs,
// and the new module is of another build. Called once, early in the program's
// start; without it the first use looks for the module then.
void holdFromStart();

// Opens the module once (later calls answer from the first). false, with a
// Turkish *error, when it cannot be opened; the failure is logged once.
bool load(QString *error = nullptr);

// Where load() looks, in order, for this program.
QStringList searchPaths();

// Tells that the module cannot be opened, once, after the reason is logged:
// unavailable() is emitted on the thread whose use found out (the recorder's,
// a worker's), so a receiver elsewhere gets it queued.
class Notifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void unavailable(const QString &error);
};
Notifier &notifier();

// Tests: look only at this file from the next load() on, as if nothing had
// been opened yet; an empty path restores the search. Not for use while
// writers or stretches made from the module are alive. A failure of the new
// file is told again.
void useFileForTesting(const QString &path);

} // namespace norvel::platform::MediaModule
