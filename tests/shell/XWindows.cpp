/*
 * Finds X windows by title and nudges focus and the pointer on its own display connection, and
 * reads process trees and command lines from /proc. Window lookups install a handler that ignores
 * X errors, since a window may vanish mid-walk, and sync before putting the previous handler back.
 */
#include "XWindows.h"

#include <QDir>
#include <QFile>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvel::test {

XWindows::XWindows() : m_display(XOpenDisplay(nullptr)) {}

XWindows::~XWindows()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QString XWindows::title(unsigned long window) const
{
    // No display or window 0 gives an empty title.
    if (!m_display || !window)
        return {};
    // A window that went meanwhile is no error worth more than an empty title.
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    QString text;
    // _NET_WM_NAME is tried first; WM_NAME is read only when it yields nothing.
    for (const char *name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // The length is counted in 32-bit units, so up to 16384 bytes of title are read.
        if (XGetWindowProperty(m_display, Window(window), XInternAtom(m_display, name, False), 0, 4096, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data && format == 8) {
            // Only 8-bit data counts; STRING is read as Latin-1, any other type as UTF-8.
            text = type == XA_STRING ? QString::fromLatin1(reinterpret_cast<const char *>(data), int(count))
                                     : QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        }
        if (data)
            XFree(data);
        if (!text.isEmpty())
            break;
    }
    // The sync lets errors from these requests reach the ignoring handler before the previous one
    // returns.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return text;
}

unsigned long XWindows::find(const QString &text, bool whole) const
{
    if (!m_display)
        return 0;
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    unsigned long found = 0;
    std::vector<Window> pending{DefaultRootWindow(m_display)};
    while (!pending.empty() && !found) {
        const Window w = pending.back();
        pending.pop_back();
        XWindowAttributes attrs;
        // The root itself is never a match; unmapped windows are not matched, yet their children
        // are still searched.
        if (w != DefaultRootWindow(m_display) && XGetWindowAttributes(m_display, w, &attrs) &&
            attrs.map_state == IsViewable) {
            const QString itsTitle = title(w);
            // Whole compares the entire title, otherwise the title only has to start with the
            // text.
            if (whole ? itsTitle == text : itsTitle.startsWith(text)) {
                found = w;
                break;
            }
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                pending.push_back(children[i]);
            if (children)
                XFree(children);
        }
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return found;
}

void XWindows::offerFocus(unsigned long window)
{
    XWindowAttributes attrs;
    XGetWindowAttributes(m_display, Window(window), &attrs);
    // The pointer is put on the window's centre, then the window is sent WM_TAKE_FOCUS; whether it
    // takes focus is up to that client.
    XWarpPointer(m_display, None, Window(window), 0, 0, 0, 0, attrs.width / 2, attrs.height / 2);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_TAKE_FOCUS", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, Window(window), False, NoEventMask, &event);
    XSync(m_display, False);
}

void XWindows::parkPointer()
{
    const Window root = DefaultRootWindow(m_display);
    // Warps to the last pixel in each direction of the default screen.
    XWarpPointer(m_display, None, root, 0, 0, 0, 0, DisplayWidth(m_display, DefaultScreen(m_display)) - 1,
                 DisplayHeight(m_display, DefaultScreen(m_display)) - 1);
    XSync(m_display, False);
}

std::vector<long long> descendantsOf(long long pid)
{
    // Parent of every process, from /proc/N/stat: "N (name) S PPID ...";
    // the name may hold spaces and parentheses, so read after the last ')'.
    std::vector<std::pair<long long, long long>> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const long long child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process that exited since the listing is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The state follows two characters after the last ')', so fields[0] is the state and
        // fields[1] the parent pid: for "12 (a b) c) S 7 ..." it reads 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.emplace_back(child, fields.at(1).toLongLong());
    }
    std::vector<long long> found;
    std::vector<long long> pending{pid};
    // Walks the parent table from pid down, so grandchildren and deeper follow; pid itself is not
    // in the result.
    while (!pending.empty()) {
        const long long parent = pending.back();
        pending.pop_back();
        for (const auto &[child, itsParent] : parents) {
            if (itsParent == parent) {
                found.push_back(child);
                pending.push_back(child);
            }
        }
    }
    return found;
}

QString commandLineOf(long long pid)
{
    QFile file(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/cmdline"));
    // Empty when the process is gone or its command line can't be read.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.readAll();
    // Arguments are NUL-separated with a trailing NUL, which becomes a space that trimmed() drops.
    line.replace('\0', ' ');
    return QString::fromLocal8Bit(line).trimmed();
}

} // namespace norvel::test
