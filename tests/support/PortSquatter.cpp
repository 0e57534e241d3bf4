#include "support/PortSquatter.h"

#include "support/TestUtil.h"

namespace norvel::test {

PortSquatter::PortSquatter(const QString &program, quint16 port, bool otherUser, const QString &ipv6Address)
{
    QStringList arguments{QString::number(port)};
    if (!ipv6Address.isEmpty())
        arguments << ipv6Address;
    if (otherUser)
        m_process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=nobody"),
                                                               QStringLiteral("--regid=nogroup"),
                                                               QStringLiteral("--clear-groups"), program}
                                                       + arguments);
    else
        m_process.start(program, arguments);
}

PortSquatter::~PortSquatter()
{
    stop();
}

bool PortSquatter::waitUntilListening()
{
    return waitUntil([this] {
        m_process.waitForReadyRead(10);
        m_output += m_process.readAllStandardOutput();
        return m_output.contains("listening\n");
    });
}

QByteArray PortSquatter::stop()
{
    m_process.kill();
    m_process.waitForFinished();
    m_output += m_process.readAllStandardOutput();
    const qsizetype listening = m_output.indexOf("listening\n");
    return listening < 0 ? m_output : m_output.mid(listening + 10);
}

} // namespace norvel::test
