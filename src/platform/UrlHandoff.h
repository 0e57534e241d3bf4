#pragma once

#include "platform/ApplicationBus.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace norvel::platform {

// One Norvel per user. The first start holds a lock in the user's runtime
// folder and listens on a user-only local socket there; a later start finds
// the lock and ends, and a start given a link (the sign-in callback the
// desktop's "norvel:" scheme handler passes) hands it to the running
// instance first. The running instance checks that the peer belongs to the
// same user before it reads anything. It also takes the program's name on
// the session bus, where launchers that activate over D-Bus deliver the
// callback without any command line (ApplicationBus).
class UrlHandoff : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process runs Norvel; urlReceived() carries later hand-offs
        Secondary, // another instance runs, and was told of this start
        Failed,    // neither could be established
    };
    // What became of a link given to deliver().
    enum class Delivery {
        HandedOver, // the running instance took it
        NoneRuns,   // no instance runs to take it
        Failed,     // the running instance could not be reached, or the folder is not private
    };

    // Longest line accepted over the socket.
    static constexpr int maxMessageBytes = 16 * 1024;

    explicit UrlHandoff(QObject *parent = nullptr);
    ~UrlHandoff() override;

    // The folder holding the lock and the socket ("<runtime>/norvel", 0700).
    static QString directory();
    // The socket: in directory() where its path fits a socket's, else in a
    // short folder of this user's alone, which a file in directory() names.
    // Empty while that file names no such folder.
    static QString socketPath();

    // Becomes the running instance, or tells the running one that another
    // start came, which then ends.
    Role start();

    // Hands url to the running instance, if one runs, without becoming one.
    static Delivery deliver(const QString &url);

    // The first argument that names the "norvel:" scheme, if any. Every such
    // argument is then wiped in place: the callback's tokens must not stay
    // in the process's command line, which every local user can read. Call
    // it first thing in main, before anything copies argv.
    static std::optional<QString> takeUrlArgument(int argc, char **argv);

Q_SIGNALS:
    void urlReceived(const QString &url);

private:
    bool listen();
    void onBusUrl(const QString &url);
    static bool handOver(const std::optional<QString> &url);
    void onConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    // The short folder the socket lives in, when directory() is too deep.
    QString m_socketFolder;
    ApplicationBus m_bus;
};

} // namespace norvel::platform
