#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace norvel::test {

// What a command printed (standard output and error merged) and how it ended.
struct Finished
{
    bool ok = false; // ended on its own with exit code 0
    int exitCode = -1;
    QString output;
};

// Runs a command to its end (bounded by a generous time-out).
Finished runToEnd(const QString &program, const QStringList &arguments, const QProcessEnvironment &env);

// The environment of a window-manager session that xdg-utils does not
// recognise (openbox, fluxbox, i3…): no desktop's variables, so xdg-open
// and xdg-mime work in their generic mode. dataDirs, when given, replaces
// XDG_DATA_DIRS (the folders that stand for the system's).
QProcessEnvironment genericDesktop(const QString &dataDirs = {});

// A program that writes down each command line it is run with, one argument
// a line, into recordFile, and ends at once.
void writeRecorder(const QString &program, const QString &recordFile);

// Registers programs for the test's own user as `scripts/run` does.
Finished registerForUser(const QString &norvel, const QString &norvelShare, const QProcessEnvironment &env);

// A clone of the project in folder, as far as `scripts/run` reaches once its
// build is there: its scripts and packaging files, and an empty build folder
// (folder + "/build-release") whose programs the test puts in.
void makeClone(const QString &folder);

// A text editor of the system's, as a package installs one: an entry claiming
// text/plain in dataDir's applications folder, with its MIME cache, whose
// program writes down what it opens into recordFile.
void installStandInEditor(const QString &dataDir, const QString &recordFile);

// With env's data folders, the desktop's tools open a text file in the
// stand-in editor, and norvel-share is neither the default nor opened.
void expectTextFilesKeepTheirEditor(const QProcessEnvironment &env, const QString &editorRecord);

} // namespace norvel::test
