// The preferences and the share window of the real programs on screens that
// are small for their scale (a laptop's at 200 % and 300 %), under openbox:
// each window's frame lies inside the screen, and its last button, reached
// as a user reaches it, takes a click. Where the windows fit they keep their
// own sizes.
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"

#include "shell/XKeyboard.h"
#include "Program.h"
#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "Accessible.h"

// Xlib's macros break Qt's headers: after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace norvel;
using namespace norvel::test;
using Answer = FakeWebService::Answer;

namespace {

// An X server of the given size for the test alone, with openbox managing
// it; the test's DISPLAY while it lives.
class SmallScreen
{
public:
    explicit SmallScreen(const QString &size) : m_testDisplay(qgetenv("DISPLAY"))
    {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), size});
        QByteArray number;
        waitUntil(
            [&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n');
            },
            10000);
        if (number.trimmed().isEmpty())
            return;
        qputenv("DISPLAY", ":" + number.trimmed());
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_wm.emplace(QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")},
                     QProcessEnvironment::systemEnvironment());
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        m_managed = waitUntil([&] { return !property(root(), check).empty(); }, 10000);
    }
    ~SmallScreen()
    {
        m_wm.reset();
        if (m_display)
            XCloseDisplay(m_display);
        qputenv("DISPLAY", m_testDisplay);
        m_server.terminate();
        m_server.waitForFinished(3000);
    }

    bool isManaged() const { return m_managed; }
    Window root() const { return DefaultRootWindow(m_display); }
    QRect rect() const
    {
        return QRect(0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                     DisplayHeight(m_display, DefaultScreen(m_display)));
    }

    // The managed window of that process (and that title, when given), shown.
    Window clientOf(qint64 pid, const QString &title = {}) const
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom nameAtom = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom list = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
        for (const long w : property(root(), list)) {
            const auto pids = property(Window(w), pidAtom);
            if (pids.empty() || pids.front() != pid)
                continue;
            if (!title.isEmpty() && name(Window(w), nameAtom) != title)
                continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, Window(w), &attributes) && attributes.map_state == IsViewable)
                return Window(w);
        }
        return None;
    }
    // The window's own place on the screen, without its frame.
    QRect clientRect(Window w) const
    {
        XWindowAttributes attributes;
        int x = 0, y = 0;
        Window child = None;
        if (!w || !XGetWindowAttributes(m_display, w, &attributes) ||
            !XTranslateCoordinates(m_display, w, root(), 0, 0, &x, &y, &child))
            return {};
        return QRect(x, y, attributes.width, attributes.height);
    }
    // With the frame the window manager drew around it; null before it has.
    QRect frameRect(Window w) const
    {
        const auto extents = property(w, XInternAtom(m_display, "_NET_FRAME_EXTENTS", False));
        const QRect client = clientRect(w);
        if (extents.size() != 4 || client.isNull())
            return {};
        return client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    }

    // Whether another client holds the keyboard (an open popup's grab).
    bool keyboardTaken() const
    {
        const int status = XGrabKeyboard(m_display, root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(m_display, CurrentTime);
        XSync(m_display, False);
        return status == AlreadyGrabbed;
    }

    // Turns of the wheel over the point: button 5 scrolls down, 7 right.
    void wheel(QPoint at, unsigned button, int turns)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        for (int i = 0; i < turns; ++i) {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        }
        XSync(m_display, False);
    }

    // The screen as a picture, into NORVEL_TEST_SHOTS when it is set.
    void keepPicture(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("NORVEL_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        const QRect r = rect();
        XImage *image =
            XGetImage(m_display, root(), 0, 0, unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap);
        if (!image)
            return;
        QImage picture(reinterpret_cast<const uchar *>(image->data), r.width(), r.height(), image->bytes_per_line,
                       QImage::Format_RGB32);
        QDir().mkpath(folder);
        picture.copy().save(QDir(folder).filePath(name + QStringLiteral(".png")));
        XDestroyImage(image);
    }

private:
    std::vector<long> property(Window w, Atom atom) const
    {
        std::vector<long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, w, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            const long *items = reinterpret_cast<const long *>(data);
            values.assign(items, items + count);
        }
        if (data)
            XFree(data);
        return values;
    }
    QString name(Window w, Atom atom) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QString text;
        if (XGetWindowProperty(m_display, w, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        if (data)
            XFree(data);
        return text;
    }

    QByteArray m_testDisplay;
    QProcess m_server;
    Display *m_display = nullptr;
    std::optional<Program> m_wm;
    bool m_managed = false;
};

constexpr std::uint32_t tab = 48, space = 49, shift = 0x200;

struct ScreenCase
{
    const char *name;
    const char *size;
    int scale;
};
// A laptop's screens at 200 % and 300 %, and one where the windows fit.
const ScreenCase screens[] = {
    {"1366x768 at 1x", "1366x768x24", 1},
    {"1366x768 at 2x", "1366x768x24", 2},
    {"1024x600 at 3x", "1024x600x24", 3},
};

std::string describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The window's frame, once the window manager has placed it, lies inside the screen.
void expectFrameInside(SmallScreen &screen, Window window)
{
    QRect frame;
    EXPECT_TRUE(waitUntil(
        [&] {
            frame = screen.frameRect(window);
            return !frame.isNull() && screen.rect().contains(frame);
        },
        10000))
        << describe(frame);
}

// The node of the program that shows the text and answers to a press.
AtspiAccessible *buttonShowing(qint64 pid, const QString &text)
{
    return findInProgram(pid, [&](AtspiAccessible *n) {
        if (!shows(n, text))
            return false;
        AtspiAction *action = atspi_accessible_get_action_iface(n);
        if (action)
            g_object_unref(action);
        return action != nullptr;
    });
}

bool press(AtspiAccessible *node)
{
    AtspiAction *action = atspi_accessible_get_action_iface(node);
    if (!action)
        return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

// The button's place in pixels once it lies wholly inside the window's own
// area and holds still there (a scroll may still be under way); null when it
// never does. While it lies outside, scroll is done again: a loaded machine
// may have shown the window after the first turns of the wheel came.
QRect settledInside(qint64 pid, const QString &text, const QRect &client, int scale,
                    const std::function<void()> &scroll = {})
{
    QRect last, seen;
    int still = 0, polls = 0;
    if (scroll)
        scroll();
    waitUntil(
        [&] {
            AtspiAccessible *node = buttonShowing(pid, text);
            // The toolkit reports places in points.
            const QRect points = node ? extentsOf(node) : QRect();
            seen = QRect(points.topLeft() * scale, points.size() * scale);
            if (node)
                g_object_unref(node);
            const bool inside = !seen.isNull() && client.contains(seen);
            still = (inside && seen == last) ? still + 1 : 0;
            last = seen;
            if (!inside && scroll && ++polls % 10 == 0)
                scroll();
            spin(100);
            return still >= 3;
        },
        20000);
    return still >= 3 ? seen : QRect();
}

class WindowFitProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *program : {"openbox", "Xvfb"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
        atspi_init();
    }

    static QProcessEnvironment scaled(QProcessEnvironment env, int scale)
    {
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return env;
    }
};

} // namespace

TEST_F(WindowFitProcessTest, ThePreferencesFitTheScreenAndTheirCloseButtonTakesAClick)
{
    const QString title = QStringLiteral("Norvel — Tercihler");
    for (const ScreenCase &row : screens) {
        SCOPED_TRACE(row.name);
        SmallScreen screen(QString::fromLatin1(row.size));
        ASSERT_TRUE(screen.isManaged());
        Program norvel(QStringLiteral(NORVEL_BINARY), {}, scaled(norvelEnvironment(), row.scale));
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] başladı"))) << norvel.output().toStdString();
        XKeyboard keyboard;
        ASSERT_TRUE(keyboard.isOpen());
        keyboard.type(0, 0x100 | 0x800);
        ASSERT_TRUE(norvel.waitForLine(QStringLiteral("[Norvel] açılır pencere açıldı")))
            << norvel.output().toStdString();
        // "Tercihler…", reached from the keyboard once the popover holds it:
        // back from the first control past "Norvel'dan çık" (the update row
        // takes no focus here).
        ASSERT_TRUE(waitUntil([&] { return screen.keyboardTaken(); }, 10000));
        keyboard.type(tab, shift);
        keyboard.type(tab, shift);
        keyboard.type(space, 0);

        Window window = None;
        ASSERT_TRUE(waitUntil([&] { return (window = screen.clientOf(norvel.pid(), title)) != None; }))
            << norvel.output().toStdString();
        expectFrameInside(screen, window);
        const QRect client = screen.clientRect(window);
        if (row.scale == 1) {
            EXPECT_EQ(client.size(), QSize(480, 420)) << describe(client);
        }

        // The form scrolled to its end, where "Kapat" lies (and on a screen
        // narrower than the form, to its right edge); clicked, it closes the
        // window.
        const QRect close = settledInside(norvel.pid(), QStringLiteral("Kapat"), client, row.scale, [&] {
            screen.wheel(client.center(), 5, 80);
            screen.wheel(client.center(), 7, 40);
        });
        screen.keepPicture(QStringLiteral("preferences-") + QString::fromLatin1(row.size) + QStringLiteral("-") +
                           QString::number(row.scale));
        ASSERT_FALSE(close.isNull()) << describe(client);
        keyboard.click(close.center().x(), close.center().y());
        EXPECT_TRUE(waitUntil([&] { return screen.clientOf(norvel.pid(), title) == None; }, 10000))
            << describe(close) << " in " << describe(client);
        terminateAndExpectCleanQuit(norvel);
    }
}

TEST_F(WindowFitProcessTest, TheShareWindowFitsTheScreenAndItsSaveButtonTakesAClick)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    web.route("POST", "/api/v1/translate",
              Answer::json(200, R"({"text":"Hava güzel.","source_lang":"en","target_lang":"tr"})"));
    web.route("POST", "/api/v1/sentence/chunk",
              Answer::json(200, R"({"sentence":"s","chunks":[{"text":"weather","type":"word","start":4,"end":11,)"
                                R"("source":"llm"},{"text":"nice","type":"word","start":15,"end":19,"source":"llm"}],)"
                                R"("cache_hit":false,"llm_used":true})"));
    web.route("POST", "/api/v1/words/batch", Answer::json(500, R"({"detail":"internal error"})"));
    Keychain::resetForTesting();
    StoredAuth auth;
    auth.idToken = QStringLiteral("share-token");
    auth.userId = QStringLiteral("user-1");
    auth.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    auth.refreshToken = QStringLiteral("refresh");
    ASSERT_TRUE(Keychain::save(auth.encode()));

    for (const ScreenCase &row : screens) {
        SCOPED_TRACE(row.name);
        SmallScreen screen(QString::fromLatin1(row.size));
        ASSERT_TRUE(screen.isManaged());
        web.clearRequests();
        QProcessEnvironment env = scaled(QProcessEnvironment::systemEnvironment(), row.scale);
        env.insert(QStringLiteral("NORVEL_API_BASE"), web.origin());
        Program share(QStringLiteral(NORVEL_SHARE_BINARY), {QStringLiteral("The weather is nice.")}, env);

        Window window = None;
        ASSERT_TRUE(waitUntil([&] { return (window = screen.clientOf(share.pid())) != None; }))
            << share.output().toStdString();
        expectFrameInside(screen, window);
        const QRect client = screen.clientRect(window);
        if (row.scale == 1) {
            EXPECT_EQ(client.size(), QSize(440, 560)) << describe(client);
        }

        // A word picked, then the footer's save button clicked: the words go to the service.
        AtspiAccessible *chip = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (chip = buttonShowing(share.pid(), QStringLiteral("weather"))); }, 20000))
            << share.output().toStdString();
        EXPECT_TRUE(press(chip));
        g_object_unref(chip);
        const QRect save = settledInside(share.pid(), QStringLiteral("Kaydet (1)"), client, row.scale);
        screen.keepPicture(QStringLiteral("share-") + QString::fromLatin1(row.size) + QStringLiteral("-") +
                           QString::number(row.scale));
        ASSERT_FALSE(save.isNull()) << describe(client);
        XKeyboard pointer;
        pointer.click(save.center().x(), save.center().y());
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto &request : web.requests())
                    if (request.path == QStringLiteral("/api/v1/words/batch"))
                        return true;
                return false;
            },
            10000))
            << describe(save) << " in " << describe(client);
        // The result shows, and the program ends by itself a moment later.
        EXPECT_TRUE(share.waitForExit(15000)) << share.output().toStdString();
    }
    Keychain::remove();
}
