#include "platform/DesktopSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace norvel::platform::DesktopSettings {

bool open(Pane pane)
{
    struct Candidate
    {
        const char *program;
        QStringList arguments;
    };
    // The first installed program wins, in the order of the desktops' reach.
    const QList<Candidate> candidates =
        pane == Pane::accessibility
            ? QList<Candidate>{{"gnome-control-center", {QStringLiteral("universal-access")}},
                               {"systemsettings", {QStringLiteral("kcm_access")}},
                               {"systemsettings5", {QStringLiteral("kcm_access")}},
                               {"xfce4-accessibility-settings", {}}}
            // Xfce has no sound settings of its own; its sound panel is the
            // PulseAudio mixer, whose fourth tab lists the input devices.
            : QList<Candidate>{{"gnome-control-center", {QStringLiteral("sound")}},
                               {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
                               {"systemsettings5", {QStringLiteral("kcm_pulseaudio")}},
                               {"pavucontrol", {QStringLiteral("--tab=4")}}};
    for (const Candidate &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (!path.isEmpty())
            return QProcess::startDetached(path, candidate.arguments);
    }
    return false;
}

} // namespace norvel::platform::DesktopSettings
