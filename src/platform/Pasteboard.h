#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace norvel::platform {

// The system clipboard (the X11 CLIPBOARD selection) and the PRIMARY
// selection. Main thread only; the change count needs the event loop running,
// since X11 tells owner changes as events.
class Pasteboard : public QObject
{
    Q_OBJECT
public:
    // One entry per item, each a map from a format (MIME type) to its data.
    // X11 has at most one item.
    using Snapshot = QList<QMap<QString, QByteArray>>;

    static Pasteboard &general();

    // Moves on each time the clipboard gets a new owner or new contents.
    qint64 changeCount() const { return m_changeCount; }

    // A copy of every format's data, taken now.
    Snapshot snapshot() const;
    // Replaces the clipboard's contents with the snapshot (clears it for an
    // empty one).
    void restore(const Snapshot &snapshot);
    // The clipboard's plain text; absent when it holds none.
    std::optional<QString> string() const;
    // Whether the snapshot carries a password manager's mark that the
    // content is a secret it will clear by itself.
    static bool isConcealed(const Snapshot &snapshot);

    // The PRIMARY selection's text when the program that owns it is the one
    // whose window has the input focus (so it is that window's selection,
    // not an old one of another program); absent otherwise.
    std::optional<QString> focusedPrimaryText() const;

private:
    Pasteboard();
    qint64 m_changeCount = 0;
};

} // namespace norvel::platform
