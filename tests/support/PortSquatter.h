#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace norvel::test {

// A program that takes a loopback port (tests/voice/tool_port_squatter), run
// as the user "nobody" or as this user, on 127.0.0.1 or on the IPv6 address
// given (dual-stack). What it got is what stop() gives.
class PortSquatter
{
public:
    PortSquatter(const QString &program, quint16 port, bool otherUser = true, const QString &ipv6Address = {});
    ~PortSquatter();
    PortSquatter(const PortSquatter &) = delete;
    PortSquatter &operator=(const PortSquatter &) = delete;

    bool waitUntilListening();
    // Ends it; everything it printed after "listening", one line per request.
    QByteArray stop();

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace norvel::test
