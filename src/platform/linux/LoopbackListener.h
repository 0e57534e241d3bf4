#pragma once

#include <QString>

namespace norvel::platform {

// Who listens for connections to 127.0.0.1:port, as the kernel's socket
// tables (/proc/net/tcp, /proc/net/tcp6) tell it. Every user of the machine
// may bind a loopback port the moment it is free, so a port handed to a child
// program on its command line is not that child's until this says so.
struct LoopbackListener
{
    enum class Owner {
        None,    // nothing listens there (yet)
        Process, // only sockets of the given process or its descendants, of this user
        Other,   // at least one socket of another user or another program
    };
    Owner owner = Owner::None;
    // For Other: whose it is, for the log and the error text (Turkish).
    QString detail;
    // For Other: the socket is of this user, only not the given process's
    // (or its descendants') now.
    bool ofThisUser = false;

    static LoopbackListener find(quint16 port, qint64 processId);
};

} // namespace norvel::platform
