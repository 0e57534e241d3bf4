#pragma once

#include <QString>

namespace norvel::test {

// The programs and the media module as `cmake --install` lays them out, in a
// prefix of the test's own, run from there as a package's users run them.
class InstalledPrograms
{
public:
    // Installs the build into prefix; ok() tells whether it worked, output() why not.
    explicit InstalledPrograms(const QString &prefix);

    bool ok() const { return m_ok; }
    QString output() const { return m_output; }

    QString norvel() const;
    QString norvelShare() const;
    QString mediaModule() const;

    // As a package upgrade puts a new file in place: written beside the old
    // one, then renamed over it, so a program running the old one keeps it.
    static bool replaceByRename(const QString &installed, const QString &newFile);

private:
    QString m_prefix;
    bool m_ok = false;
    QString m_output;
};

// The shared objects mapped into a running process, one path a line.
QString mappedFiles(qint64 pid);

} // namespace norvel::test
