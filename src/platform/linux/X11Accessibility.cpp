#include "platform/Accessibility.h"

#include "platform/Clock.h"
#include "platform/GlobalHotkeys.h"
#include "platform/ScreenGeometry.h"
#include "platform/SerialQueue.h"
#include "platform/linux/AtspiBus.h"
#include "platform/linux/X11Support.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <memory>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace norvel::platform::Accessibility {
namespace {

// A hung program makes each call wait this long, and the whole read at most
// the deadline, so the hot key always gets an answer.
constexpr int callTimeoutMs = 300;
constexpr int deadlineMs = 1500;
// How long the read waits for the shortcut's key to come up.
constexpr Millis keyUpLimit{1000};

// The one thread that talks to the accessibility bus; made on first use and
// kept for the process.
SerialQueue &busThread()
{
    static SerialQueue *queue = new SerialQueue(QByteArrayLiteral("norvel-a11y"));
    return *queue;
}

// UTF-16 offset of a code-point offset; an offset past the end stays past it
// by the same count.
qsizetype utf16Offset(const QString &text, qint64 codePoints)
{
    qsizetype i = 0;
    qint64 seen = 0;
    while (seen < codePoints && i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
        ++seen;
    }
    return i + qsizetype(codePoints - seen);
}

} // namespace

bool isProcessTrusted()
{
    // A display's extensions stay as they are while it runs, and the polls
    // that ask (every second while signed out) would otherwise open a
    // connection each time: the answer is kept for the display named. The
    // connection itself is not kept: Xlib ends the process when a kept
    // connection's server goes away. A display that cannot be reached is
    // asked again next time.
    static QByteArray askedDisplay;
    static std::optional<bool> answer;
    const QByteArray name = qgetenv("DISPLAY");
    if (answer && name == askedDisplay)
        return *answer;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    askedDisplay = name;
    answer = hasXTest;
    return hasXTest;
}

QCoro::Task<std::optional<FocusedText>> readFocusedText()
{
    // While the shortcut's key is down its grab holds the keyboard, and GTK
    // programs meanwhile report no focused element: wait for the key to come up.
    auto keysUp = GlobalHotkeys::waitUntilTakenKeysUp(keyUpLimit);
    co_await std::move(keysUp);
    // The X focus says which program to ask; without it any program's
    // focused element could answer.
    const std::optional<long> focusPid = x11::focusedWindowPid();
    if (!focusPid)
        co_return std::nullopt;

    using Raw = std::optional<AtspiSelection>;
    auto promise = std::make_shared<QPromise<Raw>>();
    QFuture<Raw> future = promise->future();
    promise->start();
    busThread().post([promise, focusPid] {
        promise->addResult(AtspiBus::readFocused(focusPid, callTimeoutMs, deadlineMs));
        promise->finish();
    });
    const Raw raw = co_await future;
    if (!raw)
        co_return std::nullopt;

    FocusedText result;
    result.selectedText = raw->selectedText;
    result.value = raw->value;
    if (raw->value && raw->selection) {
        const qsizetype start = utf16Offset(*raw->value, raw->selection->first);
        const qsizetype end = utf16Offset(*raw->value, raw->selection->second);
        result.selectedRange = TextRange{start, end - start};
    }
    if (raw->extents)
        result.bounds = ScreenGeometry::fromDevicePixels(QRectF(*raw->extents));
    co_return result;
}

} // namespace norvel::platform::Accessibility
