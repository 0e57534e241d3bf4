#include "platform/ClipboardPaste.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/linux/X11ClipboardPaste.h"
#include "translate/SelectionReader.h"

#include "shell/XKeyboard.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

// libatspi plays the part of a screen reader here: it puts a selection into
// the GTK program, as a user would with the mouse.
#include "app/Accessible.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <functional>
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
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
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

// The user's earlier clipboard as users have it: copied in another program,
// text and raw data, so that saving it converts that program's formats over
// the X server.
std::unique_ptr<Program> earlierClipboard()
{
    const qint64 before = platform::Pasteboard::general().changeCount();
    auto owner = std::make_unique<Program>(QStringLiteral(NORVEL_PASTE_TARGET),
                                           QStringList{QStringLiteral("--own"), QStringLiteral("earlier ünlü")},
                                           environment(false));
    EXPECT_TRUE(owner->waitForLine(QStringLiteral("owned"))) << owner->output().toStdString();
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("earlier ünlü"); }));
    // The owner change arrives as an event of its own: counted before a test
    // notes the count.
    EXPECT_TRUE(waitUntil([&] { return platform::Pasteboard::general().changeCount() != before; }));
    return owner;
}

// The clipboard as the next program to paste reads it, over the X server.
void expectEarlierClipboard(const char *when)
{
    Program reader(QStringLiteral(NORVEL_PASTE_TARGET),
                   {QStringLiteral("--read"), QStringLiteral("application/x-norvel-test")}, environment(false));
    ASSERT_TRUE(reader.waitForLine(QStringLiteral("\n"))) << when;
    ASSERT_TRUE(waitUntil([&] { return reader.output().count(u'\n') >= 2; })) << when;
    const QStringList lines = reader.output().split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("earlier ünlü")) << when;
    EXPECT_EQ(lines.value(1), QStringLiteral("010220726177")) << when; // "\x01\x02 raw"
}

// What the next program to paste reads from the clipboard, over the X server.
void expectClipboardHolds(const QString &text, const char *when)
{
    Program reader(QStringLiteral(NORVEL_PASTE_TARGET), {QStringLiteral("--read")}, environment(false));
    ASSERT_TRUE(reader.waitForLine(text + u'\n')) << when << ": " << reader.output().toStdString();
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

// The text view of the running program with that process id, found on the bus.
AtspiAccessible *textOf(qint64 pid)
{
    return findInProgram(pid, [](AtspiAccessible *node) { return hasRole(node, ATSPI_ROLE_TEXT); });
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
    const auto earlier = earlierClipboard();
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

namespace {

// A GTK text box in another program (zenity) holding the text.
std::unique_ptr<Program> gtkTextBox(const QString &text, const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    return std::make_unique<Program>(QStringLiteral("zenity"),
                                     QStringList{QStringLiteral("--text-info"), QStringLiteral("--editable"),
                                                 QStringLiteral("--filename=") + path, QStringLiteral("--width=600"),
                                                 QStringLiteral("--height=300")},
                                     environment(false));
}

// Focuses the program's text view and selects characters [start, end) in it
// over the bus, as a screen reader would.
void selectOverTheBus(qint64 pid, int start, int end)
{
    atspi_init();
    AtspiAccessible *view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (view = textOf(pid)) != nullptr; }, 15000));
    AtspiText *textIface = atspi_accessible_get_text_iface(view);
    ASSERT_NE(textIface, nullptr);
    AtspiComponent *component = atspi_accessible_get_component_iface(view);
    if (component) {
        atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
    }
    atspi_text_add_selection(textIface, start, end, nullptr);
    g_object_unref(textIface);
    g_object_unref(view);
}

} // namespace

TEST_F(SelectionReaderTest, ReadsAGtkProgramsSelectionThroughAccessibility)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty())
        GTEST_SKIP() << "zenity is not installed (scripts/setup installs it)";
    // Characters outside the BMP before the selection: the bus counts them as
    // one each, the sentence cut as two UTF-16 units.
    const QString text = QStringLiteral("😀 Türkçe bir söz. Select 🎉 this part here! And more.");
    const QString path = QDir::temp().filePath(QStringLiteral("norvel-selection-%1.txt").arg(QCoreApplication::applicationPid()));
    const auto zenity = gtkTextBox(text, path);
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("zenity"))) != 0; }, 15000));
    keyboard.focus(window);
    // "this part" in characters: 2 + 16 + 1 + 7 + 2 = 28.
    selectOverTheBus(zenity->pid(), 27, 36);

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
    const auto earlier = earlierClipboard();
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

// An xterm with nothing selected in it (PRIMARY is another program's stale
// selection) has no copy stroke: the copy step ends when it would have posted
// one, rather than waiting for a clipboard change that cannot come and
// holding every dictation meanwhile. The clipboard is not touched.
TEST_F(SelectionReaderTest, AnXtermsCopyStepEndsAtOnce)
{
    test::ManualClock clock;
    QStringList logs;
    platform::Log::setSink([&](const QString &line) { logs << line; });
    const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });
    const auto earlier = earlierClipboard();
    Program stale(QStringLiteral(NORVEL_PASTE_TARGET),
                  {QStringLiteral("--own-primary"), QStringLiteral("başka programın seçimi")}, environment(false));
    ASSERT_TRUE(stale.waitForLine(QStringLiteral("owned"))) << stale.output().toStdString();
    Program xterm(QStringLiteral("xterm"),
                  {QStringLiteral("-geometry"), QStringLiteral("60x5+40+40"), QStringLiteral("-e"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QStringLiteral("sleep 60")},
                  environment(false));
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }, 15000));
    keyboard.focus(window);
    spin(300);
    const qint64 changes = platform::Pasteboard::general().changeCount();

    std::optional<SelectionReader::Reading> reading;
    auto run = [&]() -> QCoro::Task<void> { reading = co_await SelectionReader::read(); };
    auto task = run();
    const QString copying = QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor");
    ASSERT_TRUE(waitUntil([&] { return logs.contains(copying); })) << logs.join(u'\n').toStdString();
    clock.advance(platform::Millis(80)); // where the copy's keys would go out
    ASSERT_TRUE(waitUntil([&] { return reading.has_value(); })) << logs.join(u'\n').toStdString();
    EXPECT_FALSE(reading->selection);
    EXPECT_TRUE(logs.contains(QStringLiteral("[Selection] bu pencerenin kopyalama tuşu yok — kopyalanacak bir şey yok")));
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    expectEarlierClipboard("after an xterm's copy step");
}

TEST_F(SelectionReaderTest, CopiesFromAProgramWithoutAccessibilityAndPutsTheClipboardBack)
{
    struct Case
    {
        const char *name;
        // Sets the clipboard; what it returns owns it (another program).
        std::function<std::unique_ptr<Program>()> before;
        std::function<void()> expectAfter;
    };
    auto own = [](QMimeData *data) {
        setClipboard(data);
        return std::unique_ptr<Program>();
    };
    const Case cases[] = {
        {"another program's text and data come back", earlierClipboard,
         [] { expectEarlierClipboard("after the copy"); }},
        {"an empty clipboard stays empty", [&] { return own(new QMimeData); },
         [] {
             const QMimeData *now = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
             EXPECT_TRUE(!now || now->text().isEmpty());
         }},
        {"a password manager's secret is not put back",
         [&] {
             auto *data = new QMimeData;
             data->setText(QStringLiteral("hunter2"));
             data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
             return own(data);
         },
         [] { EXPECT_NE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("hunter2")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto owner = c.before();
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
    const auto earlier = earlierClipboard();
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

namespace {

// A Tk text box with all of its text selected (Tk sets no _NET_WM_PID and
// no client leader on its windows).
const char *tkBox = R"(
import sys, tkinter as tk
root = tk.Tk(baseName='tkbox', className='Tkbox')
text = tk.Text(root, width=40, height=4)
text.pack()
text.insert('1.0', sys.argv[1])
text.tag_add('sel', '1.0', 'end-1c')
text.focus_force()
root.after(200, lambda: print('ready', flush=True))
root.mainloop()
)";


} // namespace

// Under a window manager, the PRIMARY selection of the focused program is
// read without a copy whether or not the program names its process: a Tk
// text box (which does not) is read through PRIMARY, the clipboard untouched;
// focus on a program that does name it, while Tk still owns PRIMARY, gives
// no PRIMARY text, since that selection is not the focused program's.
TEST_F(SelectionReaderTest, ReadsPrimaryOfTheFocusedProgramWhateverItSetsOnItsWindows)
{
    for (const char *program : {"openbox", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) != 0)
        GTEST_SKIP() << "python3-tk is not installed (scripts/setup installs it)";
    Program wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment(false));
    const XKeyboard x;
    ASSERT_TRUE(waitUntil([&] { return x.windowManagerRuns(); }, 10000)) << wm.output().toStdString();
    const auto earlier = earlierClipboard();
    const QString selected = QStringLiteral("Tk kutusunda seçili söz");
    Program tk(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(tkBox), selected},
               environment(false));
    ASSERT_TRUE(tk.waitForLine(QStringLiteral("ready"))) << tk.output().toStdString();
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tkbox"))) != 0; }, 15000));
    keyboard.focus(window);
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("Tk kutusunda seçili söz"); }));
    spin(300);

    const qint64 changes = platform::Pasteboard::general().changeCount();
    EXPECT_EQ(platform::Pasteboard::general().focusedPrimaryText(), selected);
    const auto reading = await(SelectionReader::read());
    ASSERT_TRUE(reading.selection);
    EXPECT_EQ(reading.selection->text, selected);
    EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes);
    expectEarlierClipboard("after a PRIMARY read from Tk");

    auto app = selectionApp({QStringLiteral("Another program"), QStringLiteral("0"), QStringLiteral("7")}, false);
    ASSERT_TRUE(waitUntil([&] { return keyboard.findWindow(QStringLiteral("tool_selection_app")) != 0; }));
    keyboard.focus(keyboard.findWindow(QStringLiteral("tool_selection_app")));
    spin(300);
    ASSERT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), selected);
    EXPECT_EQ(platform::Pasteboard::general().focusedPrimaryText(), std::nullopt);
}

// A window manager that gives the input focus to its own frame names the
// program's window in _NET_ACTIVE_WINDOW: the focused program is found
// through it, so its selection is read without a copy, over the
// accessibility bus (a Qt program, which names its process) and through
// PRIMARY (a Tk text box, which does not).
TEST_F(SelectionReaderTest, ReadsTheSelectionWhenTheWindowManagerFocusesItsFrame)
{
    for (const char *program : {"zenity", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
    if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import tkinter")}) != 0)
        GTEST_SKIP() << "python3-tk is not installed (scripts/setup installs it)";
    const QString path = QDir::temp().filePath(QStringLiteral("norvel-frame-%1.txt").arg(QCoreApplication::applicationPid()));
    const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
    struct Row
    {
        const char *name;
        std::function<std::unique_ptr<Program>()> start;
        QString instance;
        // Selects, before the focus moves; nothing when the program selected already.
        std::function<void(qint64 pid)> select;
        QString text, context;
    };
    const Row rows[] = {
        {"accessibility", [&] { return gtkTextBox(QStringLiteral("Bir söz. Select this part here! Son."), path); },
         QStringLiteral("zenity"), [](qint64 pid) { selectOverTheBus(pid, 16, 25); }, QStringLiteral("this part"),
         QStringLiteral("Select this part here!")},
        {"PRIMARY",
         [] {
             auto tk = std::make_unique<Program>(
                 QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"), QString::fromLatin1(tkBox), QStringLiteral("Tk kutusunda seçili söz")},
                 environment(false));
             EXPECT_TRUE(tk->waitForLine(QStringLiteral("ready"))) << tk->output().toStdString();
             return tk;
         },
         QStringLiteral("tkbox"), nullptr, QStringLiteral("Tk kutusunda seçili söz"),
         QStringLiteral("Tk kutusunda seçili söz")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto earlier = earlierClipboard();
        const auto program = row.start();
        XKeyboard keyboard;
        unsigned long window = 0;
        ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(row.instance)) != 0; }, 15000));
        if (row.select)
            row.select(program->pid());
        keyboard.focusThroughFrame(window);
        spin(300);
        const qint64 changes = platform::Pasteboard::general().changeCount();

        const auto reading = await(SelectionReader::read());
        ASSERT_TRUE(reading.selection);
        EXPECT_EQ(reading.selection->text, row.text);
        EXPECT_EQ(reading.selection->context, row.context);
        EXPECT_EQ(platform::Pasteboard::general().changeCount(), changes); // nothing was copied
        expectEarlierClipboard("after a read through the frame");
    }
}

// A translate press right after a dictation: the copy saves the clipboard
// (the dictation), reads the program's selection and puts the dictation
// back, so the clipboard holds it in the end. The copying program is held
// stopped so that the copy step really waits in the middle.
TEST_F(SelectionReaderTest, ACopyAfterADictationKeepsTheDictationOnTheClipboard)
{
    test::ManualClock clock;
    QStringList logs;
    platform::Log::setSink([&](const QString &line) { logs << line; });
    const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });
    const auto earlier = earlierClipboard();
    XKeyboard keyboard;

    Program target(QStringLiteral(NORVEL_PASTE_TARGET), {QStringLiteral("--echo")}, environment(false));
    ASSERT_TRUE(target.waitForLine(QStringLiteral("ready")));
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
    keyboard.focus(window);
    spin(200);
    auto *paste = dynamic_cast<platform::X11ClipboardPaste *>(&platform::ClipboardPaste::shared());
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->paste(QStringLiteral("dikte metni")));
    ASSERT_TRUE(target.waitForLine(QStringLiteral("dikte metni\n"))) << target.output().toStdString();

    auto app = selectionApp({QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")}, false);
    app->signal(SIGSTOP);
    std::optional<SelectionReader::Reading> reading;
    auto run = [&]() -> QCoro::Task<void> { reading = co_await SelectionReader::read(); };
    auto task = run();
    const QString copying = QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor");
    ASSERT_TRUE(waitUntil([&] { return logs.contains(copying); })) << logs.join(u'\n').toStdString();
    const qint64 noted = platform::Pasteboard::general().changeCount();
    // The keys go out, and time passes while the copy waits.
    clock.advance(platform::Millis(80));
    clock.advance(platform::Millis(250));
    EXPECT_FALSE(reading);
    app->signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return platform::Pasteboard::general().changeCount() != noted; }));
    for (int i = 0; i < 16 && !reading; ++i) {
        clock.advance(platform::Millis(25));
        spin(10);
    }
    ASSERT_TRUE(reading);
    ASSERT_TRUE(reading->selection);
    EXPECT_EQ(reading->selection->text, QStringLiteral("copy me"));
    expectClipboardHolds(QStringLiteral("dikte metni"), "after the copy that followed the dictation");
}

// A paste the program has not read for seconds while the translate key's
// copy step holds the clipboard: the program takes the paste's stroke before
// the copy's, reads the dictation late, and the clipboard holds the
// dictation in the end. (The step is given long to wait for the program's
// copy.)
TEST_F(SelectionReaderTest, APasteReadLateDuringACopyGetsTheDictation)
{
    SelectionReader::setCopyTimings({80, 25, 400});
    test::ManualClock clock;
    QStringList logs;
    platform::Log::setSink([&](const QString &line) { logs << line; });
    const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });
    const auto earlier = earlierClipboard();
    auto *paste = dynamic_cast<platform::X11ClipboardPaste *>(&platform::ClipboardPaste::shared());
    ASSERT_NE(paste, nullptr);

    auto app = selectionApp({QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")}, false);
    app->signal(SIGSTOP);
    ASSERT_TRUE(paste->paste(QStringLiteral("dikte metni")));
    std::optional<SelectionReader::Reading> reading;
    auto run = [&]() -> QCoro::Task<void> { reading = co_await SelectionReader::read(); };
    auto task = run();
    const QString copying = QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor");
    ASSERT_TRUE(waitUntil([&] { return logs.contains(copying); })) << logs.join(u'\n').toStdString();
    clock.advance(platform::Millis(80)); // the copy's keys go out
    clock.advance(platform::Millis(5000));

    app->signal(SIGCONT);
    ASSERT_TRUE(app->waitForLine(QStringLiteral("text: Please dikte metni now\ncopied\n")))
        << app->output().toStdString();
    EXPECT_FALSE(reading);
    clock.advance(platform::Millis(5000)); // the step's wait runs out: the paste left nothing to copy
    ASSERT_TRUE(waitUntil([&] { return reading.has_value(); }));
    spin(100);
    expectClipboardHolds(QStringLiteral("dikte metni"), "after the copy step and the late read");
}

// Dictations whose clean-up answered while the translate key's copy step
// waited: the program takes the copy's stroke first, then the pastes, in
// order (the second, ready before the program read the first, joins it),
// then the Return, 0.15 s after its own paste and into the program that got it.
// With a window of ours holding the keyboard by then, the paste is refused
// and no Return follows it. The program is held stopped so that the strokes
// really wait for the copy.
TEST_F(SelectionReaderTest, ADictationThatLandsDuringACopyWaitsForIt)
{
    using Then = platform::ClipboardPaste::Then;
    struct Row
    {
        const char *name;
        QStringList texts;    // the last one asks for Return
        bool ourWindowFocused; // a window of ours takes the keyboard before the copy ends
        QStringList landed;   // the program's field after each paste
    };
    const Row rows[] = {
        {"a paste and its Return", {QStringLiteral("dikte metni")}, false, {QStringLiteral("Please dikte metni now")}},
        {"two pastes", {QStringLiteral("bir "), QStringLiteral("iki")}, false,
         {QStringLiteral("Please bir iki now")}},
        {"a window of ours has the keyboard", {QStringLiteral("dikte metni")}, true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::ManualClock clock;
        QStringList logs;
        platform::Log::setSink([&](const QString &line) { logs << line; });
        const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });
        const auto earlier = earlierClipboard();
        auto *paste = dynamic_cast<platform::X11ClipboardPaste *>(&platform::ClipboardPaste::shared());
        ASSERT_NE(paste, nullptr);

        auto app = selectionApp({QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")}, false);
        app->signal(SIGSTOP);
        std::optional<SelectionReader::Reading> reading;
        auto run = [&]() -> QCoro::Task<void> { reading = co_await SelectionReader::read(); };
        auto task = run();
        const QString copying = QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor");
        ASSERT_TRUE(waitUntil([&] { return logs.contains(copying); })) << logs.join(u'\n').toStdString();
        clock.advance(platform::Millis(80)); // the copy's keys go out
        spin(100);
        for (qsizetype i = 0; i < row.texts.size(); ++i)
            ASSERT_TRUE(paste->paste(row.texts.at(i), i + 1 == row.texts.size() ? Then::pressReturn : Then::nothing));
        QWidget ours;
        auto *edit = new QLineEdit(&ours);
        int ourReturns = 0;
        QObject::connect(edit, &QLineEdit::returnPressed, [&] { ++ourReturns; });
        if (row.ourWindowFocused) {
            ours.show();
            ours.activateWindow();
            edit->setFocus();
            ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
            spin(200);
        }
        for (int i = 0; i < 4; ++i) {
            clock.advance(platform::Millis(25));
            spin(10);
        }
        app->signal(SIGCONT);
        for (int i = 0; i < 16 && !reading; ++i) {
            spin(50);
            clock.advance(platform::Millis(25));
        }
        ASSERT_TRUE(reading);
        ASSERT_TRUE(reading->selection);
        // The copy read the program's selection, not the dictation.
        EXPECT_EQ(reading->selection->text, QStringLiteral("copy me"));

        if (row.ourWindowFocused) {
            // Back in the program before a Return would be due: a paste that
            // was refused has none.
            ours.hide();
            XKeyboard keyboard;
            const unsigned long window = keyboard.findWindow(QStringLiteral("tool_selection_app"));
            ASSERT_NE(window, 0UL);
            keyboard.focus(window);
            spin(200);
            clock.advance(platform::X11ClipboardPaste::returnAfterPaste);
            spin(300);
            EXPECT_EQ(ourReturns, 0);
            EXPECT_EQ(edit->text(), QString());
            EXPECT_FALSE(app->output().contains(QStringLiteral("dikte metni"))) << app->output().toStdString();
            EXPECT_FALSE(app->output().contains(QStringLiteral("return"))) << app->output().toStdString();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("dikte metni"));
            continue;
        }
        // Each paste lands once.
        QString expected;
        for (const QString &field : row.landed) {
            expected += QStringLiteral("text: ") + field + u'\n';
            ASSERT_TRUE(waitUntil([&] { return app->output().contains(expected); })) << app->output().toStdString();
        }
        // The Return keeps its gap after its own paste, and goes to the program.
        spin(300);
        EXPECT_FALSE(app->output().contains(QStringLiteral("return"))) << app->output().toStdString();
        clock.advance(platform::X11ClipboardPaste::returnAfterPaste);
        ASSERT_TRUE(app->waitForLine(expected + QStringLiteral("return\n"))) << app->output().toStdString();
        EXPECT_EQ(ourReturns, 0);
        spin(100);
        expectClipboardHolds(row.texts.join(QString()), "after the copy and the dictation");
    }
}

// The translate key held on past the accessibility bus's wait for it, as a
// slow hand does: while it is down its grab would take the copy stroke, so
// the stroke waits for it. Let go half a second into the copy step, the
// program gets the copy and its selection is read; held past the step's
// wait, no stroke goes, into the program or into Norvel's grab, and the log
// says why.
TEST_F(SelectionReaderTest, TheCopyStrokeWaitsForTheTranslateKeyToComeUp)
{
    struct Row
    {
        const char *name;
        platform::Millis heldIntoTheCopy; // from the moment the copy step begins
        bool copied;
    };
    const Row rows[] = {
        {"let go half a second into the copy step", platform::Millis(500), true},
        {"held past the copy step's wait", platform::Millis(4000), false}, // it waits 3 s
    };
    constexpr std::uint32_t T = 17, C = 8, altSuper = 0x100 | 0x800, control = 0x1000;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::ManualClock clock;
        QStringList logs;
        platform::Log::setSink([&](const QString &line) { logs << line; });
        const auto unhook = qScopeGuard([] { platform::Log::setSink(nullptr); });
        auto &hotkeys = platform::GlobalHotkeys::shared();
        int presses = 0;
        const auto translateKey =
            hotkeys.add({T, altSuper}, platform::GlobalHotkeys::Repeat::OncePerPress, [&] { ++presses; });
        ASSERT_TRUE(translateKey.ok()) << translateKey.status;
        // A copy stroke that reaches Norvel: the held key's grab would take it.
        int copiesToNorvel = 0;
        std::optional<platform::GlobalHotkeys::Registration> copyWatch;
        if (!row.copied) {
            copyWatch = hotkeys.add({C, control}, platform::GlobalHotkeys::Repeat::OncePerPress,
                                    [&] { ++copiesToNorvel; });
            ASSERT_TRUE(copyWatch->ok()) << copyWatch->status;
        }
        auto app = selectionApp({QStringLiteral("Please copy me now"), QStringLiteral("7"), QStringLiteral("7")}, false);
        XKeyboard keyboard;
        keyboard.hold(T, altSuper);
        ASSERT_TRUE(waitUntil([&] { return presses == 1; }));

        std::optional<SelectionReader::Reading> reading;
        auto run = [&]() -> QCoro::Task<void> { reading = co_await SelectionReader::read(); };
        auto task = run();
        const QString copying = QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor");
        for (int i = 0; i < 1000 && !logs.contains(copying); ++i) {
            clock.advance(platform::Millis(10));
            spin(2);
        }
        ASSERT_TRUE(logs.contains(copying)) << logs.join(u'\n').toStdString();
        for (auto t = platform::Millis(0); t < row.heldIntoTheCopy; t += platform::Millis(10)) {
            clock.advance(platform::Millis(10));
            spin(2);
        }
        keyboard.letGo(T, altSuper);
        ASSERT_TRUE(waitUntil([&] { return !hotkeys.isTakenKeyDown(); }));
        for (int i = 0; i < 100 && !reading; ++i) {
            clock.advance(platform::Millis(10));
            spin(10);
        }
        ASSERT_TRUE(reading) << logs.join(u'\n').toStdString();
        spin(200);
        EXPECT_EQ(app->output().contains(QStringLiteral("copied")), row.copied) << app->output().toStdString();
        EXPECT_EQ(reading->selection.has_value(), row.copied);
        if (row.copied) {
            EXPECT_EQ(reading->selection->text, QStringLiteral("copy me"));
        } else {
            EXPECT_EQ(copiesToNorvel, 0);
            EXPECT_TRUE(logs.contains(
                QStringLiteral("[Selection] Norvel'in kısayol tuşu bırakılmadı — kopyalama tuşu gönderilmedi")))
                << logs.join(u'\n').toStdString();
        }
        if (copyWatch)
            hotkeys.remove(copyWatch->id);
        hotkeys.remove(translateKey.id);
    }
}
