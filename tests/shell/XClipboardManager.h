#pragma once

#include <QString>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <optional>

namespace norvel::test {

// A desktop's clipboard manager, as GNOME, KDE and Xfce run one: it holds
// the CLIPBOARD_MANAGER selection, and a program that owns the clipboard
// asks it as it exits (the SAVE_TARGETS request) to keep the contents, which
// the manager then reads from that program. Without one the clipboard of an
// exited program is gone. Its own X connection is served on the test's event
// loop (while waitUntil() or spin() turn it).
class XClipboardManager
{
public:
    XClipboardManager()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_manager = XInternAtom(m_display, "CLIPBOARD_MANAGER", False);
        m_saveTargets = XInternAtom(m_display, "SAVE_TARGETS", False);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_property = XInternAtom(m_display, "NORVEL_TEST_KEPT", False);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, m_manager, m_window, CurrentTime);
        XSync(m_display, False);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(5);
    }
    ~XClipboardManager()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    XClipboardManager(const XClipboardManager &) = delete;
    XClipboardManager &operator=(const XClipboardManager &) = delete;

    bool isRunning() const { return m_display && XGetSelectionOwner(m_display, m_manager) == m_window; }

    // The text kept from the last program that handed its clipboard over.
    const std::optional<QString> &kept() const { return m_kept; }

private:
    void poll()
    {
        if (!m_display)
            return;
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent &request = event.xselectionrequest;
                if (request.selection == m_manager && request.target == m_saveTargets && !m_saving) {
                    // The exiting program answers this while it waits for ours.
                    m_saving = request;
                    XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, CurrentTime);
                } else {
                    reply(request, None);
                }
            } else if (event.type == SelectionNotify && event.xselection.requestor == m_window) {
                if (event.xselection.property != None)
                    readKept();
                if (m_saving) {
                    reply(*m_saving, event.xselection.property != None ? m_saving->property : None);
                    m_saving.reset();
                }
            }
        }
        XFlush(m_display);
    }
    void readKept()
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, m_window, m_property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success && data && format == 8)
            m_kept = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
        if (data)
            XFree(data);
    }
    void reply(const XSelectionRequestEvent &request, Atom property)
    {
        XEvent answer{};
        answer.xselection.type = SelectionNotify;
        answer.xselection.display = m_display;
        answer.xselection.requestor = request.requestor;
        answer.xselection.selection = request.selection;
        answer.xselection.target = request.target;
        answer.xselection.property = property;
        answer.xselection.time = request.time;
        XSendEvent(m_display, request.requestor, False, NoEventMask, &answer);
    }

    Display *m_display = nullptr;
    Window m_window = 0;
    Atom m_manager = None, m_saveTargets = None, m_clipboard = None, m_utf8 = None, m_property = None;
    std::optional<XSelectionRequestEvent> m_saving;
    std::optional<QString> m_kept;
    QTimer m_timer;
};

} // namespace norvel::test
