#include "platform/BrowserOpen.h"

#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <mutex>

namespace norvel::platform {
namespace {

// Message handlers are process-wide and may be called from any thread.
struct Filter
{
    std::mutex mutex;
    QStringList hidden; // the URL as Qt may quote it
    QtMessageHandler previous = nullptr;
};

Filter &filter()
{
    static Filter f;
    return f;
}

void dropLinesNamingTheUrl(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        Filter &f = filter();
        std::scoped_lock lock(f.mutex);
        for (const QString &text : f.hidden)
            if (message.contains(text))
                return;
        previous = f.previous;
    }
    if (previous) {
        previous(type, context, message);
        return;
    }
    // Another thread's line in the moment before the handler it replaced is known.
    const QByteArray line = (qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace

bool openUrlUnlogged(const QUrl &url)
{
    Filter &f = filter();
    {
        std::scoped_lock lock(f.mutex);
        f.hidden = {url.toString(), QString::fromLatin1(url.toEncoded())};
    }
    const QtMessageHandler previous = qInstallMessageHandler(dropLinesNamingTheUrl);
    {
        std::scoped_lock lock(f.mutex);
        f.previous = previous;
    }
    const bool opened = QDesktopServices::openUrl(url);
    qInstallMessageHandler(previous);
    std::scoped_lock lock(f.mutex);
    f.hidden.clear();
    f.previous = nullptr;
    return opened;
}

} // namespace norvel::platform
