#include "platform/Pasteboard.h"
#include "translate/SelectionReader.h"

#include "shell/XKeyboard.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

// libatspi plays the part of a screen reader here: it puts a selection into
// the GTK program, as a user would with the mouse.
#include <atspi/atspi.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

// The program under the selection, with its output collected.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(program, arguments);
    }
    ~Program()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString output() const { return QString::fromUtf8(m_output); }
    qint64 pid() const { return m_process.processId(); }
    bool waitForLine(const QString &line, int timeoutMs = 15000)
    {
        return waitUntil([&] { return output().contains(line); }, timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QProcessEnvironment environment(bool accessible)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    if (accessible)
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

std::unique_ptr<Program> selectionApp(const QStringList &arguments, bool accessible)
{
    auto app = std::make_unique<Program>(QStringLiteral(SELECTION_APP), arguments, environment(accessible));
    EXPECT_TRUE(app->waitForLine(QStringLiteral("ready"))) << app->output().toStdString();
    return app;
}

void setClipboard(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

QMimeData *earlierClipboard()
{
    auto *data = new QMimeData;
    data->setText(QStringLiteral("earlier ünlü"));
    data->setData(QStringLiteral("application/x-norvel-test"), QByteArrayLiteral("\x01\x02 raw"));
    return data;
}

void expectEarlierClipboard(const char *when)
{
    const QMimeData *now = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(now, nullptr) << when;
    EXPECT_EQ(now->text(), QStringLiteral("earlier ünlü")) << when;
    EXPECT_EQ(now->data(QStringLiteral("application/x-norvel-test")), QByteArrayLiteral("\x01\x02 raw")) << when;
}

class SelectionReaderTest : public ::testing::Test
{
protected:
    SelectionReaderTest()
    {
        SelectionReader::setCopyTimings({});
        platform::Pasteboard::general(); // counts clipboard changes from now on
    }
};

// Pointer and clicks through XTest, as a person would select with the mouse.
void tripleClick(int x, int y)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    for (int i = 0; i < 3; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XFlush(display);
    XCloseDisplay(display);
}

AtspiAccessible *findByRole(AtspiAccessible *node, AtspiRole role, int depth = 0)
{
    if (!node || depth > 30)
        return nullptr;
    if (atspi_accessible_get_role(node, nullptr) == role)
        return static_cast<AtspiAccessible *>(g_object_ref(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        AtspiAccessible *found = findByRole(child, role, depth + 1);
        if (child)
            g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

// The text view of the running program with that process id, found on the bus.
AtspiAccessible *textOf(qint64 pid)
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiAccessible *result = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !result; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid))
            result = findByRole(app, ATSPI_ROLE_TEXT);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

// Waits until the program has joined the accessibility bus with its text view.
bool waitForAccessibleText(qint64 pid)
{
    atspi_init();
    return waitUntil(
        [&] {
            AtspiAccessible *view = textOf(pid);
            if (view)
                g_object_unref(view);
            return view != nullptr;
        },
        15000);
}

} // namespace

TEST_F(SelectionReaderTest, ReadsAQtProgramsSelectionThroughAccessibility)
{
    setClipboard(earlierClipboard());
    const qint64 changes = platform::Pasteboard::general().changeCount();
    auto app = selectionApp({QStringLiteral("--multiline"), QStringLiteral("Hello world. This is a test! Next one"),
                             QStringLiteral("23"), QStringLiteral("4")},
                            true);

    ASSERT_TRUE(waitForAccessibleText(app->pid()));
    const auto reading = await(SelectionReader::read());
    ASSERT_TRUE(reading.selection);
    EXPECT_EQ(reading.selection->text, QStringLiteral("test"));
    EXPECT_EQ(reading.selection->context, QStringLiteral("This is a test!"));
    // The tool's window spans Qt y 100…300 on an 800-high screen: window-system y 500…700.
    ASSERT_TRUE(reading.rect);
    EXPECT_GE(reading.rect->height(), 0.5);
    EXPECT_GT(reading.rect->center().x(), 100);
    EXPECT_LT(reading.rect->center().x(), 700);
    EXPECT_GT(reading.rect->center().y(), 500);
    EXPECT_LT(reading.rect->center().y(), 700);
    // Nothing was copied.
    EXPECT_FALSE(app->output().contains(QStringLiteral("copied")));
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    expectEarlierClipboard("after an accessibility read");
}

TEST_F(SelectionReaderTest, ReadsAGtkProgramsSelectionThroughAccessibility)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
        GTEST_SKIP() << "zenity is not installed (scripts/setup installs it)";
    // Characters outside the BMP before the selection: the bus counts them as
    // one each, the sentence cut as two UTF-16 units.
    const QString text = QStringLiteral("😀 Türkçe bir söz. Select 🎉 this part here! And more.");
    const QString path = QDir::temp().filePath(QStringLiteral("norvel-selection-%1.txt").arg(QCoreApplication::applicationPid()));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    Program zenity(QStringLiteral("zenity"),
                   {QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--filename=") + path,
                    QStringLiteral("--width=600"), QStringLiteral("--height=300")},
                   environment(false));
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("zenity"))) != 0; }, 15000));
    keyboard.focus(window);

    atspi_init();
    AtspiAccessible *view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = textOf(zenity.pid())) != nullptr; }, 15000));
    // "this part" in characters: 2 + 16 + 1 + 7 + 2 = 28.
    AtspiText *textIface = atspi_accessible_get_text_iface(view);
    ASSERT_NE(textIface, nullptr);
    AtspiComponent *component = atspi_accessible_get_component_iface(view);
    if (component) {
        atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
    }
    atspi_text_add_selection(textIface, 27, 36, nullptr);
    g_object_unref(textIface);
    g_object_unref(view);

    const auto reading = await(SelectionReader::read());
    ASSERT_TRUE(reading.selection);
    EXPECT_EQ(reading.selection->text, QStringLiteral("this part"));
    EXPECT_EQ(reading.selection->context, QStringLiteral("Select 🎉 this part here!"));
    ASSERT_TRUE(reading.rect);
    EXPECT_GE(reading.rect->height(), 0.5);
    QFile::remove(path);
}

TEST_F(SelectionReaderTest, ReadsATerminalsSelectionThroughPrimary)
{
    setClipboard(earlierClipboard());
    const qint64 changes = platform::Pasteboard::general().changeCount();
    Program xterm(QStringLiteral("xterm"),
                  {QStringLiteral("-geometry"), QStringLiteral("60x5+40+40"), QStringLiteral("-e"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QStringLiteral("printf 'Hello from the terminal'; sleep 60")},
                  environment(false));
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }, 15000));
    keyboard.focus(window);
    spin(300);
    tripleClick(60, 48);

    const auto reading = await(SelectionReader::read());
    ASSERT_TRUE(reading.selection);
    EXPECT_EQ(reading.selection->text.trimmed(), QStringLiteral("Hello from the terminal"));
    EXPECT_EQ(reading.selection->context, reading.selection->text);
    EXPECT_FALSE(reading.rect);
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    expectEarlierClipboard("after a PRIMARY read");
}

TEST_F(SelectionReaderTest, CopiesFromAProgramWithoutAccessibilityAndPutsTheClipboardBack)
{
    struct Case
    {
        const char *name;
        std::function<QMimeData *()> before;
        std::function<void()> expectAfter;
    };
    const Case cases[] = {
        {"earlier text and data come back", earlierClipboard, [] { expectEarlierClipboard("after the copy"); }},
        {"an empty clipboard stays empty", [] { return new QMimeData; },
         [] {
             const QMimeData *now = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
             EXPECT_TRUE(!now || now->text().isEmpty());
         }},
        {"a password manager's secret is not put back",
         [] {
             auto *data = new QMimeData;
             data->setText(QStringLiteral("hunter2"));
             data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
             return data;
         },
         [] { EXPECT_NE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("hunter2")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setClipboard(c.before());
        auto app = selectionApp({QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")}, false);
        const auto reading = await(SelectionReader::read());
        EXPECT_TRUE(app->output().contains(QStringLiteral("copied"))) << app->output().toStdString();
        ASSERT_TRUE(reading.selection);
        EXPECT_EQ(reading.selection->text, QStringLiteral("copy me"));
        EXPECT_EQ(reading.selection->context, QStringLiteral("copy me"));
        EXPECT_FALSE(reading.rect);
        c.expectAfter();
    }
}

TEST_F(SelectionReaderTest, LeavesTheClipboardAloneWhenTheCopyIsIgnored)
{
    setClipboard(earlierClipboard());
    const qint64 changes = platform::Pasteboard::general().changeCount();
    auto app = selectionApp({QStringLiteral("--ignore-copy"), QStringLiteral("Nothing to copy"), QStringLiteral("0"),
                             QStringLiteral("7")},
                            false);
    const auto reading = await(SelectionReader::read());
    EXPECT_FALSE(reading.selection);
    EXPECT_FALSE(reading.rect);
    // Not rewritten: the owner and every format stay as they were.
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    expectEarlierClipboard("after an ignored copy");
}
