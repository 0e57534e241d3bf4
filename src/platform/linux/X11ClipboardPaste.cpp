#include "platform/linux/X11ClipboardPaste.h"

#include "platform/Log.h"
#include "platform/linux/X11Support.h"
#include "platform/linux/XTestSyntheticKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvel::platform {
namespace {

QClipboard::Mode modeOf(int mode) { return mode == 0 ? QClipboard::Clipboard : QClipboard::Selection; }

// Qt offers foreign images under a format of its own as well; it is a
// conversion of formats the snapshot keeps anyway.
bool isQtConversion(const QString &format) { return format.startsWith(QLatin1String("application/x-qt-image")); }

} // namespace

X11ClipboardPaste::X11ClipboardPaste(SyntheticKeys &keys) : m_keys(keys)
{
    if (auto *app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

X11ClipboardPaste::~X11ClipboardPaste()
{
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11ClipboardPaste::ensureDisplay()
{
    if (m_display)
        return true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    // Two windows whose ids agree outside the mask are one X client's. When
    // the mask is unknown we cannot tell programs apart, and then any
    // program's read counts.
    m_resourceMask = x11::resourceMask(m_display);
    m_clipboardAtom = XInternAtom(m_display, "CLIPBOARD", False);
    m_targetsAtom = XInternAtom(m_display, "TARGETS", False);
    m_timestampAtom = XInternAtom(m_display, "TIMESTAMP", False);
    return true;
}

unsigned long X11ClipboardPaste::focusedClient()
{
    if (!ensureDisplay())
        return 0;
    x11::ErrorTrap trap(m_display);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    const Window root = DefaultRootWindow(m_display);
    if (focus == None || focus == PointerRoot || focus == root) {
        // Keys go to the window under the pointer then.
        Window rootReturn = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        focus = child;
    }
    trap.sync();
    if (focus == None || focus == PointerRoot || m_resourceMask == 0)
        return 0;
    return focus & ~m_resourceMask;
}

bool X11ClipboardPaste::keysReachThisProcess()
{
    // A popup of ours (the popover, a menu) holds the keyboard grab: keys
    // reach it wherever the X focus is.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
        (QApplication::activePopupWidget() || QWidget::keyboardGrabber()))
        return true;
    // Otherwise the focused window's X client says: all of our windows come
    // from Qt's one connection. The X server is asked rather than Qt, whose
    // idea of the focus trails the server's.
    const unsigned long focus = focusedClient();
    if (focus == 0)
        return false;
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [&](QWindow *window) {
        return window->handle() && (window->winId() & ~m_resourceMask) == focus;
    });
}

X11ClipboardPaste::Formats X11ClipboardPaste::snapshot(int mode)
{
    Formats formats;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(modeOf(mode)) : nullptr;
    if (!data)
        return formats;
    for (const QString &format : data->formats()) {
        if (isQtConversion(format))
            continue;
        const QByteArray bytes = data->data(format);
        // A format that could not be read is left out: nothing could restore it.
        if (!bytes.isNull())
            formats.insert(format, bytes);
    }
    // A password manager marks a secret it will clear by itself; putting it
    // back would keep it on the clipboard for good, so it comes back empty.
    if (formats.value(QStringLiteral("x-kde-passwordManagerHint")).trimmed() == QByteArrayLiteral("secret"))
        formats.clear();
    return formats;
}

bool X11ClipboardPaste::paste(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    if (m_holds > 0) {
        // A copy is between its stroke and putting back what it saved: the
        // program would take the copy's stroke first and paste its own
        // selection, and the copy would take the dictation for that
        // selection. The paste follows once the copy is done.
        m_deferred.emplace_back(text);
        return true;
    }
    if (keysReachThisProcess()) {
        // The stroke would paste into Norvel itself (a composer message back
        // into the composer, a dictation into the popover): the text waits on
        // the clipboard for the user instead.
        dropPending();
        clipboard->setText(text, QClipboard::Clipboard);
        nlog(QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, "
                            "metin panoda"));
        return false;
    }
    auto *xtest = dynamic_cast<XTestSyntheticKeys *>(&m_keys);
    const bool primary = xtest && xtest->focusedPasteStyle() == SyntheticKeys::PasteStyle::PrimarySelection &&
                         clipboard->supportsSelection();
    // A paste that follows another before its restore keeps the contents the
    // user had before the first: the earlier dictation is not theirs. What
    // they copied or selected since is, and is taken afresh.
    const bool clipboardStillOurs = m_pending && clipboard->ownsClipboard() && clipboard->text() == m_text;
    const bool primaryStillOurs = m_pending && m_watchPrimary && clipboard->ownsSelection() &&
                                  clipboard->text(QClipboard::Selection) == m_primaryText;
    if (!clipboardStillOurs)
        m_savedClipboard = snapshot(0);
    if (!primaryStillOurs)
        m_savedPrimary.reset();
    if (primary && !m_savedPrimary)
        m_savedPrimary = snapshot(1);

    m_targetClient = focusedClient();
    m_text = text;
    // PRIMARY an earlier paste still holds keeps being watched, so that its
    // earlier contents come back too.
    m_watchPrimary = primary || (m_pending && m_watchPrimary);
    clipboard->setText(text, QClipboard::Clipboard);
    if (primary) {
        m_primaryText = text;
        clipboard->setText(text, QClipboard::Selection);
    }

    m_pending = true;
    m_readSeen = false;
    m_restoreDue = m_expiryDue = false;
    if (m_settle)
        m_settle->stop();
    m_timeout = Clock::instance().schedule(restoreTimeout, false, this, [this] { expire(); });
    if (!m_keys.paste()) {
        // Nothing will read it: the text stays on the clipboard for the user.
        dropPending();
        return false;
    }
    return true;
}

bool X11ClipboardPaste::pressReturn()
{
    if (m_holds > 0) {
        // It belongs after a paste that may be waiting for the copy too.
        m_deferred.emplace_back(std::nullopt);
        return true;
    }
    if (keysReachThisProcess()) {
        // It would send Norvel's own composer or press its focused button.
        nlog(QStringLiteral("[Norvel] Return: klavye Norvel'in kendi penceresinde — gönderilmedi"));
        return false;
    }
    return m_keys.pressReturn();
}

void X11ClipboardPaste::dropPending()
{
    m_pending = false;
    m_readSeen = false;
    m_restoreDue = m_expiryDue = false;
    if (m_timeout)
        m_timeout->stop();
    if (m_settle)
        m_settle->stop();
    m_savedClipboard.reset();
    m_savedPrimary.reset();
}

void X11ClipboardPaste::holdRestore() { ++m_holds; }

void X11ClipboardPaste::releaseRestore()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    // A read seen while held wins over a time-out that passed meanwhile.
    if (m_restoreDue)
        restore();
    else if (m_expiryDue)
        expire();
    runDeferred();
}

void X11ClipboardPaste::runDeferred()
{
    const auto deferred = std::exchange(m_deferred, {});
    bool pasted = true;
    for (const std::optional<QString> &text : deferred) {
        if (text) {
            pasted = paste(*text);
        } else if (pasted) {
            // Not right behind the paste: some programs paste asynchronously.
            Clock::instance().callAfter(returnAfterDeferredPaste, this, [this] { pressReturn(); });
        }
    }
}

bool X11ClipboardPaste::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_pending || eventType != "xcb_generic_event_t" || !m_display)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
    const bool ours = request->selection == m_clipboardAtom || (m_watchPrimary && request->selection == XA_PRIMARY);
    // Asking which formats there are, or when we took the selection, reads nothing yet.
    if (!ours || request->target == m_targetsAtom || request->target == m_timestampAtom)
        return false;
    if (m_targetClient != 0 && (request->requestor & ~m_resourceMask) != m_targetClient)
        return false;
    // Qt answers the request after this filter; the restore waits for the settle.
    onTargetRead();
    return false;
}

void X11ClipboardPaste::onTargetRead()
{
    // The target has the text: from now on only the settle decides.
    m_readSeen = true;
    if (m_timeout)
        m_timeout->stop();
    m_settle = Clock::instance().schedule(settleAfterRead, false, this, [this] { restore(); });
}

void X11ClipboardPaste::expire()
{
    if (!m_pending)
        return;
    if (m_readSeen)
        return restore();
    if (m_holds > 0) {
        m_expiryDue = true;
        return;
    }
    // The earlier contents coming back now could be what a program that wakes
    // late pastes (a copied password) instead of what was said; the Return
    // that may follow would send it. The dictation stays instead.
    dropPending();
    m_text.clear();
    m_primaryText.clear();
    nlog(QStringLiteral("[Norvel] yapıştırma: hedef program metni okumadı — dikte panoda bırakıldı"));
    Q_EMIT restoreFinished(false);
}

void X11ClipboardPaste::restore()
{
    if (!m_pending)
        return;
    if (m_holds > 0) {
        m_restoreDue = true;
        return;
    }
    m_pending = false;
    m_readSeen = false;
    m_restoreDue = m_expiryDue = false;
    if (m_settle)
        m_settle->stop();
    if (m_timeout)
        m_timeout->stop();
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool restored = false;
    auto putBack = [&](int mode, const std::optional<Formats> &saved) {
        const QClipboard::Mode qmode = modeOf(mode);
        const bool owned = clipboard && (mode == 0 ? clipboard->ownsClipboard() : clipboard->ownsSelection());
        // Someone copied something newer meanwhile: that stays.
        if (!saved || !owned || clipboard->text(qmode) != (mode == 0 ? m_text : m_primaryText))
            return;
        if (saved->isEmpty()) {
            clipboard->clear(qmode);
        } else {
            auto *data = new QMimeData;
            for (auto it = saved->cbegin(); it != saved->cend(); ++it)
                data->setData(it.key(), it.value());
            clipboard->setMimeData(data, qmode);
        }
        restored = true;
    };
    putBack(0, m_savedClipboard);
    if (m_watchPrimary)
        putBack(1, m_savedPrimary);
    m_savedClipboard.reset();
    m_savedPrimary.reset();
    m_text.clear();
    m_primaryText.clear();
    Q_EMIT restoreFinished(restored);
}

} // namespace norvel::platform
