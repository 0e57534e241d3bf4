#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace norvel::platform::x11 {

// What a selection held, read through a connection of its own so that the
// caller's thread stays free: run it on a worker thread.
//
// An owner answers each format when asked, and may take seconds for each (a
// program that copied a photo encodes a dozen image formats on request). So
// the text formats, which are what a paste puts back, are read within one
// bound; the others only within a small bound of time and bytes, and what
// does not fit is named instead of kept.
struct SelectionSnapshot
{
    // Format (MIME type) to data: "text/plain" for the owner's text.
    QMap<QString, QByteArray> formats;
    // Formats the owner offered that were not kept (too slow, too large, or
    // not answered).
    QStringList notKept;
    // Whether the owner offered text in any form (a MIME text type,
    // UTF8_STRING, or only STRING or TEXT as older programs do).
    bool textOffered = false;

    struct Limits
    {
        // From the start: the owner names its formats and hands its text.
        Millis textWithin{1000};
        // Then, for all the other formats together.
        Millis othersWithin{100};
        qint64 otherBytes = 1 << 20;
        qint64 textBytes = 16 << 20;
    };

    // selection: "CLIPBOARD" or "PRIMARY". Without an owner, empty.
    static SelectionSnapshot read(const char *selection, const Limits &limits);
    static SelectionSnapshot read(const char *selection) { return read(selection, Limits{}); }
};

} // namespace norvel::platform::x11
