#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/SyntheticKeys.h"
#include "platform/linux/X11ClipboardPaste.h"

#include "XKeyboard.h"
#include "XWindows.h"
#include "XtermTarget.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace norvel;
using norvel::platform::SyntheticKeys;
using norvel::platform::X11ClipboardPaste;
using norvel::test::ManualClock;
using norvel::test::waitUntil;
using norvel::test::XKeyboard;
using norvel::test::XWindows;
using norvel::test::XtermTarget;

namespace {

bool setLayout(const QStringList &args) { return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0; }

// The paste layer under test.
struct Paste
{
    Paste() : paste(SyntheticKeys::shared()) {}
    X11ClipboardPaste paste;
};

// A line edit in another program, the way a paste target reads: through the X server.
class TargetProgram
{
public:
    explicit TargetProgram(const QStringList &args = {})
    {
        m_process.start(QStringLiteral(NORVEL_PASTE_TARGET), args);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
    }
    ~TargetProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString output() const { return QString::fromUtf8(m_output); }
    bool waitForLine(const QString &line) { return waitUntil([&] { return output().contains(line + u'\n'); }); }
    // The same without running the event loop: what the X server tells this
    // process meanwhile stays unhandled.
    bool waitForLineUnhandled(const QString &line)
    {
        QElapsedTimer waited;
        waited.start();
        while (!output().contains(line + u'\n')) {
            const qint64 left = 10000 - waited.elapsed();
            if (left <= 0 || !m_process.waitForReadyRead(int(left)))
                return false;
        }
        return true;
    }
    // The last line it printed (its text, for --echo).
    QString lastLine() const { return output().chopped(output().endsWith(u'\n') ? 1 : 0).section(u'\n', -1); }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }

private:
    QProcess m_process;
    QByteArray m_output;
};

QClipboard &clipboard() { return *QApplication::clipboard(); }

// A line edit in another program that prints its text at each change, with
// the keyboard focus; more flags change how it reads a paste.
std::unique_ptr<TargetProgram> focusedEchoTarget(const QStringList &flags = {})
{
    auto target = std::make_unique<TargetProgram>(QStringList{QStringLiteral("--echo")} + flags);
    EXPECT_TRUE(target->waitForLine(QStringLiteral("ready")));
    XKeyboard keyboard;
    unsigned long window = 0;
    EXPECT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
    keyboard.focus(window);
    test::spin(200);
    return target;
}

// What the log says while it lives; one made inside another's life passes
// its lines on to it as well.
struct LogLines
{
    LogLines() : outer(innermost)
    {
        innermost = this;
        platform::Log::setSink([this](const QString &line) { record(line); });
    }
    ~LogLines()
    {
        innermost = outer;
        if (outer)
            platform::Log::setSink([o = outer](const QString &line) { o->record(line); });
        else
            platform::Log::setSink(nullptr);
    }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;
    void record(const QString &line)
    {
        lines << line;
        if (outer)
            outer->record(line);
    }
    bool contain(const QString &part) const
    {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(part); });
    }
    QStringList lines;
    LogLines *outer;
    static inline LogLines *innermost = nullptr;
};

const QString ownWindowLog = QStringLiteral("[Norvel] yapıştırma: klavye Norvel'in kendi penceresinde — tuş gönderilmedi, metin panoda");
const QString keyHeldLog =
    QStringLiteral("[Norvel] yapıştırma: Norvel'in kısayol tuşu bırakılmadı — tuş gönderilmedi, metin panoda");
const QString passedOverLog =
    QStringLiteral("[Norvel] yapıştırma: hedef program yapıştırmayı okumadan geçti — yapıştırılmayan metin: ");
const QString readAfterAllLog =
    QStringLiteral("[Norvel] yapıştırma: okumadan geçtiği sanılan metni hedef program sonradan okudu: ");
const QString joinedLog = QStringLiteral(
    "[Norvel] yapıştırma: hedef program önceki yapıştırmayı henüz okumadı — metin ona eklendi, tuş gönderilmedi");

// Moves the manual clock no faster than real time, so that what other
// programs do by the real clock (a poll every 100 ms) happens as often.
void advanceAsReal(ManualClock &clock, platform::Millis by)
{
    for (auto t = platform::Millis(0); t < by; t += platform::Millis(10)) {
        clock.advance(platform::Millis(10));
        test::spin(10);
    }
}

} // namespace

// A Qt program in a Turkish F layout gets the text with its letters intact;
// the clipboard holds the dictation afterwards, not what
// was on it before.
TEST(ClipboardPasteTest, TheClipboardHoldsTheDictationAfterTheRead)
{
    ASSERT_TRUE(setLayout({QStringLiteral("-layout"), QStringLiteral("tr"), QStringLiteral("-variant"), QStringLiteral("f")}));
    ManualClock clock;
    TargetProgram target;
    ASSERT_TRUE(target.waitForLine(QStringLiteral("ready")));
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
    keyboard.focus(window);
    test::spin(200);

    clipboard().setText(QStringLiteral("önceki pano"));
    Paste p;
    const QString text = QStringLiteral("Işık, ğüşöç ve İstanbul.");
    ASSERT_TRUE(p.paste.paste(text, X11ClipboardPaste::Then::pressReturn));
    clock.advance(X11ClipboardPaste::returnAfterPaste);
    ASSERT_TRUE(target.waitForLine(text)) << target.output().toStdString();

    clock.advance(X11ClipboardPaste::returnReadLimit);
    test::spin(100);
    EXPECT_EQ(clipboard().text(), text);
    setLayout({QStringLiteral("-layout"), QStringLiteral("us")});
}

// xterm pastes PRIMARY with Shift+Insert: both selections carry the text for
// the paste and both keep it after xterm read it.
TEST(ClipboardPasteTest, XtermReadsPrimaryAndBothSelectionsKeepTheDictation)
{
    ManualClock clock;
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }));
    keyboard.focus(window);

    clipboard().setText(QStringLiteral("önceki pano"));
    clipboard().setText(QStringLiteral("eski seçim"), QClipboard::Selection);
    Paste p;
    const QString text = QStringLiteral("çalışıyor ğüşıöç");
    ASSERT_TRUE(p.paste.paste(text));
    ASSERT_TRUE(waitUntil([&] { return xterm.contents() == text; })) << xterm.contents().toStdString();
    clock.advance(X11ClipboardPaste::returnReadLimit);
    test::spin(100);
    EXPECT_EQ(clipboard().text(), text);
    EXPECT_EQ(clipboard().text(QClipboard::Selection), text);
}

// A program that reads the text late (stalled, swapping) while another
// reads it at once (a clipboard manager copying every new clipboard): the
// dictation stays, so the program pastes it when it wakes, not the earlier
// contents (a copied password).
TEST(ClipboardPasteTest, WhatTheTargetReadsLateIsTheDictation)
{
    ManualClock clock;
    LogLines log;
    auto target = focusedEchoTarget();
    TargetProgram earlier({QStringLiteral("--own"), QStringLiteral("parola123")});
    ASSERT_TRUE(earlier.waitForLine(QStringLiteral("owned")));
    ASSERT_TRUE(waitUntil([] { return clipboard().text() == QStringLiteral("parola123"); }));

    target->signal(SIGSTOP);
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("söylenen")));
    TargetProgram manager({QStringLiteral("--read")});
    ASSERT_TRUE(manager.waitForLine(QStringLiteral("söylenen")));
    advanceAsReal(clock, platform::Millis(1000));
    EXPECT_EQ(clipboard().text(), QStringLiteral("söylenen"));

    target->signal(SIGCONT);
    ASSERT_TRUE(target->waitForLine(QStringLiteral("söylenen"))) << target->output().toStdString();
    EXPECT_FALSE(target->output().contains(QStringLiteral("parola123")));
}

// What the clipboard holds after the target's read: the dictation, whatever
// was on it before (a password manager's secret too), and the latest one
// after two; a copy the user makes afterwards is theirs and stays.
TEST(ClipboardPasteTest, AfterTheReadTheClipboardHoldsTheDictation)
{
    struct Case
    {
        const char *name;
        std::function<void(QClipboard &)> before;
        bool copyAfterFirst;  // the user copies after the first paste
        bool secondPaste;
        QString after;
    };
    auto text = [](const char *t) { return [t](QClipboard &c) { c.setText(QString::fromUtf8(t)); }; };
    const Case cases[] = {
        {"one paste", text("kullanıcının"), false, false, QStringLiteral("bir ")},
        {"a newer copy", text("önceki"), true, false, QStringLiteral("yeni kopya")},
        {"two pastes", text("kullanıcının"), false, true, QStringLiteral("iki")},
        {"a copy between two pastes", text("kullanıcının"), true, true, QStringLiteral("iki")},
        {"a password manager's secret",
         [](QClipboard &c) {
             auto *secret = new QMimeData;
             secret->setText(QStringLiteral("hunter2"));
             secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
             c.setMimeData(secret);
         },
         false, false, QStringLiteral("bir ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto target = focusedEchoTarget();
        c.before(clipboard());
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        ASSERT_TRUE(target->waitForLine(QStringLiteral("bir "))) << target->output().toStdString();
        if (c.copyAfterFirst)
            clipboard().setText(QStringLiteral("yeni kopya"));
        if (c.secondPaste) {
            ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
            ASSERT_TRUE(target->waitForLine(QStringLiteral("bir iki"))) << target->output().toStdString();
        }
        advanceAsReal(clock, platform::Millis(500));
        EXPECT_EQ(clipboard().text(), c.after);
    }
}

// An xterm paste followed by a paste into another program: both selections
// hold the latest dictation, and neither gets the earlier contents back.
TEST(ClipboardPasteTest, AnXtermPasteThenAnotherBothSelectionsHoldTheDictation)
{
    ManualClock clock;
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }));
    keyboard.focus(window);

    clipboard().setText(QStringLiteral("önceki pano"));
    clipboard().setText(QStringLiteral("eski seçim"), QClipboard::Selection);
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    ASSERT_TRUE(waitUntil([&] { return xterm.contents() == QStringLiteral("bir "); }))
        << xterm.contents().toStdString();

    auto target = focusedEchoTarget();
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    ASSERT_TRUE(target->waitForLine(QStringLiteral("iki"))) << target->output().toStdString();
    advanceAsReal(clock, platform::Millis(500));
    EXPECT_EQ(clipboard().text(), QStringLiteral("iki"));
    EXPECT_EQ(clipboard().text(QClipboard::Selection), QStringLiteral("iki"));
    EXPECT_EQ(xterm.contents(), QStringLiteral("bir "));
}

// Keys never go to this program's own windows: not when one of them has the
// focus, and not when one holds the keyboard (an open popup, while another
// program keeps the focus). The text waits on the clipboard, Return is not
// pressed, and nothing waits to be restored. The key typed afterwards shows
// that no stroke went before it.
TEST(ClipboardPasteTest, NothingIsPostedIntoThisProgramsOwnWindows)
{
    enum class Case { window, popup, framedWindow };
    for (const Case c : {Case::window, Case::popup, Case::framedWindow}) {
        const bool popup = c == Case::popup;
        SCOPED_TRACE(popup ? "a popup holds the keyboard"
                     : c == Case::window ? "a window has the focus"
                                         : "a window manager focuses the frame around a window");
        ManualClock clock;
        LogLines log;
        XKeyboard keyboard;
        std::unique_ptr<TargetProgram> other;
        if (popup)
            other = focusedEchoTarget();
        QWidget window(nullptr, popup ? Qt::Popup : Qt::Window);
        auto *edit = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(edit);
        window.resize(300, 60);
        window.show();
        if (!popup)
            window.activateWindow();
        edit->setFocus();
        ASSERT_TRUE(waitUntil([&] { return popup ? QApplication::activePopupWidget() == &window : edit->hasFocus(); }));
        test::spin(200);
        if (c == Case::framedWindow) {
            keyboard.focusThroughFrame(window.winId());
            test::spin(200);
        }
        clipboard().setText(QStringLiteral("önceki"));

        Paste p;
        EXPECT_FALSE(p.paste.paste(QStringLiteral("dikte"), X11ClipboardPaste::Then::pressReturn));
        EXPECT_EQ(clipboard().text(), QStringLiteral("dikte"));
        EXPECT_TRUE(log.contain(ownWindowLog));
        clock.advance(X11ClipboardPaste::returnAfterPaste);

        keyboard.press(keyboard.keycode("x"));
        keyboard.release(keyboard.keycode("x"));
        ASSERT_TRUE(waitUntil([&] { return !edit->text().isEmpty(); })) << edit->text().toStdString();
        EXPECT_EQ(edit->text(), QStringLiteral("x"));
        clock.advance(X11ClipboardPaste::returnReadLimit);
        EXPECT_EQ(clipboard().text(), QStringLiteral("dikte"));
        if (other) {
            EXPECT_FALSE(other->output().contains(QStringLiteral("dikte")));
        }
    }
}

// The push-to-talk key held over the moment of a paste or of its Return, as
// a person presses for the next sentence: while it is down its grab sends
// the keyboard to Norvel, so the stroke waits for it to come up. Held for a
// second, the other program then gets the text once and its Return, and the
// clipboard holds it. Held past the wait's limit, nothing more is
// posted, neither into the program nor into Norvel's grab: pastes not posted
// give up once for all, their texts joined on the clipboard, and the log
// says why.
TEST(ClipboardPasteTest, APasteWaitsForNorvelsShortcutKeyToComeUp)
{
    struct Row
    {
        const char *name;
        bool overTheReturn; // pressed once the paste landed, before its Return
        platform::Millis held;
        QStringList texts;  // the last one asks for Return
        QString output;     // all the program printed in the end
        QString clipboard;  // the clipboard in the end
        QStringList log;    // each written once
    };
    const auto pastLimit = X11ClipboardPaste::keysUpTimeout + platform::Millis(500);
    const QString landed = QStringLiteral("ready\nsöylenen\nsöylenen\n"); // on Return it prints its text once more
    const QString earlier = QStringLiteral("önceki pano");
    const QString returnHeldLog = QStringLiteral("[Norvel] Return: Norvel'in kısayol tuşu bırakılmadı — gönderilmedi");
    const Row rows[] = {
        {"held over the paste for a second", false, platform::Millis(1000), {QStringLiteral("söylenen")}, landed,
         QStringLiteral("söylenen"), {}},
        {"held over the Return for a second", true, platform::Millis(1000), {QStringLiteral("söylenen")}, landed,
         QStringLiteral("söylenen"), {}},
        {"held over the paste past the limit", false, pastLimit, {QStringLiteral("söylenen")},
         QStringLiteral("ready\n"), QStringLiteral("söylenen"), {keyHeldLog}},
        {"held over two pastes past the limit", false, pastLimit, {QStringLiteral("bir "), QStringLiteral("iki")},
         QStringLiteral("ready\n"), QStringLiteral("bir iki"), {keyHeldLog}},
        // The paste behind the Return is given up with it, not posted
        // once the key comes up long after.
        {"held over the Return past the limit", true, pastLimit, {QStringLiteral("bir "), QStringLiteral("iki")},
         QStringLiteral("ready\nbir \n"), QStringLiteral("iki"), {returnHeldLog, keyHeldLog}},
    };
    constexpr std::uint32_t K = 40, altSuper = 0x100 | 0x800, returnKey = 36;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        LogLines log;
        auto &hotkeys = platform::GlobalHotkeys::shared();
        int presses = 0;
        const auto pushToTalk =
            hotkeys.add({K, altSuper}, platform::GlobalHotkeys::Repeat::OncePerPress, [&] { ++presses; });
        ASSERT_TRUE(pushToTalk.ok()) << pushToTalk.status;
        auto target = focusedEchoTarget();
        clipboard().setText(earlier);
        XKeyboard keyboard;
        Paste p;
        if (!row.overTheReturn) {
            keyboard.hold(K, altSuper);
            ASSERT_TRUE(waitUntil([&] { return presses == 1; })); // the grab has the keyboard
        }
        // Over the Return, the first paste asks for it and the others come
        // once the key is down (behind that Return); else the last asks for it.
        const auto ask = [&](qsizetype i) {
            const bool withReturn = row.overTheReturn ? i == 0 : i + 1 == row.texts.size();
            return p.paste.paste(row.texts.at(i), withReturn ? X11ClipboardPaste::Then::pressReturn
                                                             : X11ClipboardPaste::Then::nothing);
        };
        for (qsizetype i = 0; i < (row.overTheReturn ? 1 : row.texts.size()); ++i)
            ASSERT_TRUE(ask(i));
        // Any Return that reaches Norvel once the paste is out, where the
        // grab of the held key would take it (a grab of Return of ours, so
        // only where none should reach the program either).
        int returnsToNorvel = 0;
        std::optional<platform::GlobalHotkeys::Registration> returnWatch;
        if (row.overTheReturn) {
            ASSERT_TRUE(target->waitForLine(row.texts.first())) << target->output().toStdString();
            keyboard.hold(K, altSuper);
            ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
            for (qsizetype i = 1; i < row.texts.size(); ++i)
                ASSERT_TRUE(ask(i));
        }
        if (row.overTheReturn && row.output != landed) {
            returnWatch = hotkeys.add({returnKey, 0}, platform::GlobalHotkeys::Repeat::OncePerPress,
                                      [&] { ++returnsToNorvel; });
            ASSERT_TRUE(returnWatch->ok()) << returnWatch->status;
        }
        for (auto t = platform::Millis(0); t < row.held; t += platform::Millis(10)) {
            clock.advance(platform::Millis(10));
            test::spin(2);
        }
        test::spin(100);
        EXPECT_EQ(target->output(),
                  row.overTheReturn ? QStringLiteral("ready\n") + row.texts.first() + u'\n' : QStringLiteral("ready\n"));
        keyboard.letGo(K, altSuper);
        ASSERT_TRUE(waitUntil([&] { return !hotkeys.isTakenKeyDown(); }));
        for (int i = 0; i < 40; ++i) {
            clock.advance(platform::Millis(10));
            test::spin(10);
        }
        if (row.output == landed) {
            ASSERT_TRUE(target->waitForLine(QStringLiteral("söylenen\nsöylenen"))) << target->output().toStdString();
        }
        test::spin(200);
        EXPECT_EQ(target->output(), row.output);
        EXPECT_EQ(clipboard().text(), row.clipboard);
        EXPECT_EQ(returnsToNorvel, 0);
        for (const QString &line : row.log) {
            EXPECT_EQ(log.lines.count(line), 1) << log.lines.join(u'\n').toStdString();
        }
        if (returnWatch)
            hotkeys.remove(returnWatch->id);
        hotkeys.remove(pushToTalk.id);
    }
}

// Two dictations back to back: the second is ready before the program read
// the first, and joins it instead of replacing the clipboard under it; the
// program pastes both once, in order, and the clipboard holds both.
TEST(ClipboardPasteTest, PastesBackToBackLandOnceEachInOrder)
{
    ManualClock clock;
    auto target = focusedEchoTarget();
    clipboard().setText(QStringLiteral("önceki pano"));
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    ASSERT_TRUE(target->waitForLine(QStringLiteral("bir iki"))) << target->output().toStdString();
    advanceAsReal(clock, platform::Millis(500));
    EXPECT_EQ(clipboard().text(), QStringLiteral("bir iki"));
    test::spin(200);
    EXPECT_EQ(target->output(), QStringLiteral("ready\nbir iki\n"));
}

// A program busy for longer than the read wait (saving a file, running a
// script) while a second sentence comes: it handles the first stroke only
// when it wakes, and then pastes both sentences once, in order (not the
// second twice). A sentence ready once it has read goes with its own stroke.
TEST(ClipboardPasteTest, ABusyProgramGetsEachSentenceOnceInOrder)
{
    for (const platform::Millis busy : {platform::Millis(1300), platform::Millis(2000)}) {
        SCOPED_TRACE(busy.count());
        ManualClock clock;
        LogLines log;
        auto target = focusedEchoTarget();
        clipboard().setText(QStringLiteral("önceki pano"));
        Paste p;
        target->signal(SIGSTOP);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        // The second comes a second later.
        const auto second = platform::Millis(1100);
        advanceAsReal(clock, second);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
        advanceAsReal(clock, busy - second);
        target->signal(SIGCONT);
        ASSERT_TRUE(target->waitForLine(QStringLiteral("bir iki")))
            << target->output().toStdString() << log.lines.join(u'\n').toStdString();
        EXPECT_TRUE(log.contain(joinedLog));

        ASSERT_TRUE(p.paste.paste(QStringLiteral(" üç")));
        ASSERT_TRUE(target->waitForLine(QStringLiteral("bir iki üç"))) << target->output().toStdString();
        advanceAsReal(clock, platform::Millis(500));
        test::spin(200);
        EXPECT_EQ(target->output(), QStringLiteral("ready\nbir iki\nbir iki üç\n"));
        EXPECT_EQ(clipboard().text(), QStringLiteral(" üç"));
    }
}

// A program that copied a photo offers a dozen image formats and encodes
// each when asked, slowly; the earlier clipboard is not read at all, so the
// stroke goes at once, no image is made, and the clipboard holds the
// dictation afterwards. Also when the photo was copied just before the paste,
// from text this process had on the clipboard (Qt has not yet handled the
// word that it lost the clipboard and still counts it as its own).
TEST(ClipboardPasteTest, AnImageOnTheClipboardDoesNotHoldThePaste)
{
    for (const bool justBefore : {false, true}) {
        SCOPED_TRACE(justBefore ? "copied just before the paste" : "copied earlier");
        ManualClock clock;
        LogLines log;
        auto target = focusedEchoTarget();
        clipboard().setText(QStringLiteral("önceki pano"));
        TargetProgram owner({QStringLiteral("--own-images"), QStringLiteral("1500"), QStringLiteral("fotoğrafın adı")});
        if (justBefore) {
            ASSERT_TRUE(owner.waitForLineUnhandled(QStringLiteral("owned")));
        } else {
            ASSERT_TRUE(owner.waitForLine(QStringLiteral("owned")));
            ASSERT_TRUE(waitUntil([] {
                const QMimeData *data = clipboard().mimeData();
                return data && data->formats().contains(QStringLiteral("image/png"));
            }));
        }

        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("söylenen")));
        ASSERT_TRUE(target->waitForLine(QStringLiteral("söylenen"))) << owner.output().toStdString();
        advanceAsReal(clock, platform::Millis(500));
        EXPECT_FALSE(owner.output().contains(QStringLiteral("encoded ")))
            << owner.output().toStdString() << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(clipboard().text(), QStringLiteral("söylenen")) << log.lines.join(u'\n').toStdString();
    }
}

// A window manager that gives the input focus to its own frame names the
// program's window in _NET_ACTIVE_WINDOW: the paste's target is that
// program, so its read counts and its Return follows.
TEST(ClipboardPasteTest, TheTargetIsFoundThroughAFocusedFrame)
{
    ManualClock clock;
    LogLines log;
    TargetProgram target({QStringLiteral("--echo")});
    ASSERT_TRUE(target.waitForLine(QStringLiteral("ready")));
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("tool_paste_target"))) != 0; }));
    keyboard.focus(window);
    test::spin(200);
    keyboard.focusThroughFrame(window);
    test::spin(200);
    clipboard().setText(QStringLiteral("önceki pano"));

    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("söylenen"), X11ClipboardPaste::Then::pressReturn));
    ASSERT_TRUE(target.waitForLine(QStringLiteral("söylenen"))) << target.output().toStdString();
    clock.advance(X11ClipboardPaste::returnAfterPaste);
    // On Return the program prints its text once more.
    ASSERT_TRUE(target.waitForLine(QStringLiteral("söylenen\nsöylenen")))
        << target.output().toStdString() << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(clipboard().text(), QStringLiteral("söylenen"));
}

// Programs read a paste in their own ways, and the next sentence comes once
// this one's stroke has gone: read once, late (stalled most of a second),
// over and over (one that polls the clipboard every 100 ms), never (a viewer
// whose paste stroke does nothing), or through another X connection than
// their window's. None of them holds the next sentence: after a read it goes
// with its own stroke, in order; a program awake without having read gets a
// stroke of its own for it, and the text it passed over is named in the log.
// A read through another program's connection is not the target's; one
// through another connection of its own process is.
TEST(ClipboardPasteTest, NoWayOfReadingHoldsTheNextPaste)
{
    struct Row
    {
        const char *name;
        QStringList flags;
        QString firstLanded; // what the program printed for the first paste
        QString output;      // all it printed once the second went too
        bool passedOver;     // the log names the first text as passed over
        platform::Millis stalled{0};
    };
    const Row rows[] = {
        {"reads once, late", {}, QStringLiteral("bir "), QStringLiteral("ready\nbir \nbir iki\n"), false,
         platform::Millis(900)},
        {"polls the clipboard", {QStringLiteral("--poll")}, QStringLiteral("bir "),
         QStringLiteral("ready\nbir \nbir iki\n"), false},
        {"never reads", {QStringLiteral("--ignore-paste")}, QStringLiteral("paste ignored"),
         QStringLiteral("ready\npaste ignored\npaste ignored\n"), true},
        {"reads through another program", {QStringLiteral("--read-elsewhere")}, QStringLiteral("bir "),
         QStringLiteral("ready\nbir \nbir iki\n"), true},
        // Its process's read is its read, whatever the connection.
        {"reads through another connection of its own", {QStringLiteral("--read-own-connection")},
         QStringLiteral("bir "), QStringLiteral("ready\nbir \nbir iki\n"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        LogLines log;
        auto target = focusedEchoTarget(row.flags);
        clipboard().setText(QStringLiteral("önceki pano"));
        Paste p;
        if (row.stalled.count() > 0)
            target->signal(SIGSTOP);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        if (row.stalled.count() > 0) {
            advanceAsReal(clock, row.stalled);
            target->signal(SIGCONT);
        }
        ASSERT_TRUE(target->waitForLine(row.firstLanded))
            << target->output().toStdString() << log.lines.join(u'\n').toStdString();
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
        advanceAsReal(clock, platform::Millis(1000));
        ASSERT_TRUE(waitUntil([&] { return target->output() == row.output; })) << target->output().toStdString();
        test::spin(200);
        EXPECT_EQ(target->output(), row.output);
        EXPECT_EQ(log.contain(passedOverLog + QStringLiteral("bir ")), row.passedOver)
            << log.lines.join(u'\n').toStdString();
        advanceAsReal(clock, platform::Millis(1000));
        EXPECT_EQ(clipboard().text(), QStringLiteral("iki"));
    }
}

// The user moves on from a program that did not read the first sentence (a
// viewer) to another. A sentence ready before the move joins the viewer's
// paste and stays with it on the clipboard, its Return kept from the program
// in front; one ready after the move goes at once into the program in front,
// with its Return. The viewer gets no stroke more.
TEST(ClipboardPasteTest, ASentenceGoesWhereTheFocusWasWhenItWasReady)
{
    for (const bool oneBeforeTheMove : {false, true}) {
        SCOPED_TRACE(oneBeforeTheMove ? "one sentence ready before the move" : "the focus moved first");
        ManualClock clock;
        LogLines log;
        auto viewer = focusedEchoTarget({QStringLiteral("--ignore-paste")});
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        ASSERT_TRUE(viewer->waitForLine(QStringLiteral("paste ignored"))) << viewer->output().toStdString();
        if (oneBeforeTheMove) {
            ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), X11ClipboardPaste::Then::pressReturn));
        }
        auto target = focusedEchoTarget();
        ASSERT_TRUE(p.paste.paste(QStringLiteral("üç"), X11ClipboardPaste::Then::pressReturn));
        clock.advance(X11ClipboardPaste::returnAfterPaste);
        ASSERT_TRUE(target->waitForLine(QStringLiteral("üç"))) << target->output().toStdString();
        clock.advance(X11ClipboardPaste::returnAfterPaste);
        // On Return the program prints its text once more.
        ASSERT_TRUE(target->waitForLine(QStringLiteral("üç\nüç"))) << target->output().toStdString();
        EXPECT_EQ(log.contain(joinedLog), oneBeforeTheMove);
        EXPECT_EQ(log.contain(QStringLiteral("[Norvel] Return: odak yapıştırılan programdan ayrıldı — gönderilmedi")),
                  oneBeforeTheMove);
        test::spin(200);
        EXPECT_EQ(viewer->output(), QStringLiteral("ready\npaste ignored\n"));
        EXPECT_EQ(target->output(), QStringLiteral("ready\nüç\nüç\n"));
    }
}

// The focus moves to another program between a paste and its Return: the
// Return would send that program's line, so it is not posted there.
TEST(ClipboardPasteTest, AReturnGoesOnlyIntoTheProgramThatGotThePaste)
{
    ManualClock clock;
    LogLines log;
    auto first = focusedEchoTarget();
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("söylenen"), X11ClipboardPaste::Then::pressReturn));
    ASSERT_TRUE(first->waitForLine(QStringLiteral("söylenen"))) << first->output().toStdString();
    auto second = focusedEchoTarget();
    clock.advance(X11ClipboardPaste::returnAfterPaste);
    EXPECT_TRUE(log.contain(QStringLiteral("[Norvel] Return: odak yapıştırılan programdan ayrıldı — gönderilmedi")));

    // A key typed now lands after anything posted before it.
    XKeyboard keyboard;
    keyboard.press(keyboard.keycode("x"));
    keyboard.release(keyboard.keycode("x"));
    ASSERT_TRUE(second->waitForLine(QStringLiteral("x"))) << second->output().toStdString();
    EXPECT_EQ(second->output(), QStringLiteral("ready\nx\n"));
    EXPECT_EQ(first->output(), QStringLiteral("ready\nsöylenen\n"));
}

// The popover and the popup open once the strokes due are out: a paste's
// Return after its gap, and a paste queued behind it (here the program quits
// on Return, and the paste finds no window). A Return into a program that
// handled its stroke without reading (a viewer, a button) cannot come: they
// open as soon as the program shows it is awake, not at the end of the
// Return's wait, and a Return they would take is not posted.
TEST(ClipboardPasteTest, ThePopupsWaitOnlyForStrokesThatCanCome)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "the program read the paste" : "the program does not read it");
        ManualClock clock;
        LogLines log;
        auto target = focusedEchoTarget(read ? QStringList{} : QStringList{QStringLiteral("--ignore-paste")});
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir "), X11ClipboardPaste::Then::pressReturn));
        ASSERT_TRUE(target->waitForLine(read ? QStringLiteral("bir ") : QStringLiteral("paste ignored")))
            << target->output().toStdString();
        if (read) {
            ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
        }
        EXPECT_TRUE(p.paste.hasStrokesPending());
        bool posted = false;
        auto wait = [&]() -> QCoro::Task<void> {
            co_await p.paste.strokesPosted();
            posted = true;
        };
        auto waiting = wait();
        test::spin(100);
        EXPECT_FALSE(posted);

        // Its gap, and the moment after a ping's answer that tells the
        // program is awake; far less than the Return's own wait.
        for (auto t = platform::Millis(0); t < platform::Millis(300); t += platform::Millis(10)) {
            clock.advance(platform::Millis(10));
            test::spin(5);
        }
        EXPECT_TRUE(waitUntil([&] { return posted; })) << log.lines.join(u'\n').toStdString();
        EXPECT_FALSE(p.paste.hasStrokesPending());
        test::spin(100);
        // The Return printed its text; it is not posted into a viewer.
        EXPECT_EQ(target->output(), read ? QStringLiteral("ready\nbir \nbir \n") : QStringLiteral("ready\npaste ignored\n"));
    }
}

// An older X program offers its copied text only as STRING (Latin-1): the
// paste is not held by it, and the clipboard holds the dictation after.
TEST(ClipboardPasteTest, AnEarlierTextOfferedOnlyAsStringIsReplacedByTheDictation)
{
    ManualClock clock;
    LogLines log;
    auto target = focusedEchoTarget();
    TargetProgram owner({QStringLiteral("--own-string"), QStringLiteral("café crème")});
    ASSERT_TRUE(owner.waitForLine(QStringLiteral("owned")));
    ASSERT_TRUE(waitUntil([] { return clipboard().text() == QStringLiteral("café crème"); }));

    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("söylenen")));
    ASSERT_TRUE(target->waitForLine(QStringLiteral("söylenen"))) << target->output().toStdString();
    advanceAsReal(clock, platform::Millis(500));
    EXPECT_EQ(clipboard().text(), QStringLiteral("söylenen")) << log.lines.join(u'\n').toStdString();
}

// No X window has the keyboard (a Wayland window has it, XWayland's focus
// is None) while a program reads every new clipboard at once, as a
// compositor's clipboard bridge does: no stroke goes, that read is no
// paste, and the dictation stays on the clipboard.
TEST(ClipboardPasteTest, WithNoWindowFocusedTheDictationStaysOnTheClipboard)
{
    ManualClock clock;
    LogLines log;
    TargetProgram bridge({QStringLiteral("--watch")});
    ASSERT_TRUE(bridge.waitForLine(QStringLiteral("watching")));
    clipboard().setText(QStringLiteral("önceki pano"));
    ASSERT_TRUE(bridge.waitForLine(QStringLiteral("kept önceki pano")));
    XKeyboard keyboard;
    keyboard.focusNowhere();
    test::spin(200);

    Paste p;
    EXPECT_FALSE(p.paste.paste(QStringLiteral("dikte"), X11ClipboardPaste::Then::pressReturn));
    ASSERT_TRUE(bridge.waitForLine(QStringLiteral("kept dikte"))) << bridge.output().toStdString();
    advanceAsReal(clock, platform::Millis(250) + X11ClipboardPaste::returnAfterPaste);
    clock.advance(X11ClipboardPaste::returnReadLimit);
    EXPECT_EQ(clipboard().text(), QStringLiteral("dikte"));
    EXPECT_TRUE(log.contain(QStringLiteral(
        "[Norvel] yapıştırma: odakta bir X11 penceresi yok — tuş gönderilmedi, metin panoda")))
        << log.lines.join(u'\n').toStdString();
}

// Two strokes finished in one turn (two pastes held by Norvel's shortcut key,
// both refused at once because a window of ours has the focus): a caller of
// strokesPosted() wakes once and its frame is gone before the second; a
// signal connection of its would still get that one (ASan: use after free).
TEST(ClipboardPasteTest, AWaitForTheStrokesOutlivesNoSecondFinish)
{
    ManualClock clock;
    auto &hotkeys = platform::GlobalHotkeys::shared();
    constexpr std::uint32_t K = 40, altSuper = 0x100 | 0x800;
    int presses = 0;
    const auto pushToTalk = hotkeys.add({K, altSuper}, platform::GlobalHotkeys::Repeat::OncePerPress, [&] { ++presses; });
    ASSERT_TRUE(pushToTalk.ok()) << pushToTalk.status;
    QWidget window;
    auto *edit = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(edit);
    window.show();
    window.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
    test::spin(200);
    XKeyboard keyboard;
    keyboard.hold(K, altSuper);
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    {
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
        int woke = 0;
        auto wait = [&]() -> QCoro::Task<void> {
            co_await p.paste.strokesPosted();
            ++woke;
        };
        auto waiting = wait();
        test::spin(50);
        EXPECT_EQ(woke, 0);
        keyboard.letGo(K, altSuper);
        ASSERT_TRUE(waitUntil([&] {
            clock.advance(platform::Millis(10));
            return woke == 1;
        }));
        test::spin(200);
        EXPECT_EQ(woke, 1);
        EXPECT_EQ(clipboard().text(), QStringLiteral("iki"));
    }
    hotkeys.remove(pushToTalk.id);
}

// Pastes still queued when the program quits (held by the translate key's
// copy) are not lost: their texts stay on the clipboard, joined, and the log
// says so.
TEST(ClipboardPasteTest, AQuitLeavesTheQueuedPastesOnTheClipboard)
{
    ManualClock clock;
    LogLines log;
    auto target = focusedEchoTarget();
    {
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        ASSERT_TRUE(target->waitForLine(QStringLiteral("bir "))) << target->output().toStdString();
        const platform::ClipboardPaste::StrokeHold hold(p.paste);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki ")));
        ASSERT_TRUE(p.paste.paste(QStringLiteral("üç")));
        p.paste.stopForQuit();
    }
    EXPECT_EQ(clipboard().text(), QStringLiteral("iki üç"));
    EXPECT_TRUE(log.contain(
        QStringLiteral("[Norvel] yapıştırma: program kapanıyor — sıradaki dikte gönderilmedi, metin panoda")));
}

// At the quit a busy program has not read its paste, to which a second
// sentence was joined (which changed no clipboard a manager watches): both
// are left on the clipboard, where a manager that watches it takes them.
TEST(ClipboardPasteTest, TheQuitLeavesAnUnreadPasteForAManager)
{
    ManualClock clock;
    LogLines log;
    TargetProgram watcher({QStringLiteral("--watch")});
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("watching")));
    clipboard().setText(QStringLiteral("önceki pano"));
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("kept önceki pano"))) << watcher.output().toStdString();
    auto target = focusedEchoTarget();
    target->signal(SIGSTOP);
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    ASSERT_TRUE(watcher.waitForLine(QStringLiteral("kept bir "))) << watcher.output().toStdString();
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    p.paste.stopForQuit();
    p.paste.serveAtQuit();
    EXPECT_TRUE(watcher.waitForLine(QStringLiteral("kept bir iki"))) << watcher.output().toStdString();
    EXPECT_TRUE(log.contain(QStringLiteral("[Norvel] yapıştırma: program kapanıyor — okunmamış dikte panoda bırakıldı")))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.contain(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni bir pano yöneticisi aldı")))
        << log.lines.join(u'\n').toStdString();
    target->signal(SIGCONT);
}

// At the quit the queued texts, and a text the quit kept from being pasted,
// are left joined on the clipboard and served until a clipboard manager that
// watches the clipboard (and answers no save request at the exit) has read
// them; without one the wait is bounded, and the log says nobody took them.
TEST(ClipboardPasteTest, TheQuitServesWhatItLeftUntilAManagerTookIt)
{
    for (const bool manager : {true, false}) {
        SCOPED_TRACE(manager ? "a manager watches the clipboard" : "no manager");
        ManualClock clock;
        LogLines log;
        std::optional<TargetProgram> watcher;
        if (manager) {
            watcher.emplace(QStringList{QStringLiteral("--watch")});
            ASSERT_TRUE(watcher->waitForLine(QStringLiteral("watching")));
            // Ready once it has taken a clipboard: under load its first
            // read can come after the quit's bounded wait.
            clipboard().setText(QStringLiteral("önceki pano"));
            ASSERT_TRUE(watcher->waitForLine(QStringLiteral("kept önceki pano"))) << watcher->output().toStdString();
        }
        auto target = focusedEchoTarget();
        Paste p;
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        ASSERT_TRUE(target->waitForLine(QStringLiteral("bir "))) << target->output().toStdString();
        std::optional<platform::ClipboardPaste::StrokeHold> hold(std::in_place, p.paste);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki ")));
        p.paste.stopForQuit();
        hold.reset();
        p.paste.leaveAtQuit(QStringLiteral("üç"));
        p.paste.serveAtQuit();
        EXPECT_EQ(log.contain(QStringLiteral("[Norvel] çıkış: panoya bırakılan metni bir pano yöneticisi aldı")),
                  manager)
            << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(log.contain(QStringLiteral(
                      "[Norvel] çıkış: panoya bırakılan metni okuyan olmadı — Norvel kapanınca panodan gidiyor")),
                  !manager)
            << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(clipboard().text(), QStringLiteral("iki üç"));
        if (watcher) {
            EXPECT_TRUE(watcher->waitForLine(QStringLiteral("kept iki üç"))) << watcher->output().toStdString();
        }
        // Nothing more is posted once the quit began.
        clock.advance(X11ClipboardPaste::returnReadLimit);
        test::spin(200);
        EXPECT_EQ(target->output(), QStringLiteral("ready\nbir \n"));
    }
}

namespace {

// The kinds of program a dictation goes into, each reading a paste its own
// way: Qt at once, while it handles the stroke; Tk through a loop that
// handles the events after the stroke meanwhile; GTK and xterm (which pastes
// PRIMARY) by asking and inserting when the answer comes. A Chromium page's
// browser process reads (with time 0) as the keys reach it and again when
// the page pastes; Swing reads from its event thread with a fresh server
// time while its toolkit thread drains the X connection, and answers no
// ping. Then the Tk form again, with a second top-level window of its own,
// and holding a socket with data it never reads; and a GTK editor with two
// windows, whose text views ask for their own rich format first.
enum class Kind { qt, tk, gtk, xterm, chromium, swing, tkTwoWindows, tkUnreadSocket, gtkTwoWindows };

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::qt:
        return "Qt";
    case Kind::tk:
        return "Tk";
    case Kind::gtk:
        return "GTK";
    case Kind::xterm:
        return "xterm";
    case Kind::chromium:
        return "Chromium";
    case Kind::swing:
        return "Swing";
    case Kind::tkTwoWindows:
        return "TkTwoWindows";
    case Kind::tkUnreadSocket:
        return "TkUnreadSocket";
    case Kind::gtkTwoWindows:
        return "GTKTwoWindows";
    }
    return "";
}

QString chromiumProgram() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

// The JVM runs Swing only with its X11 toolkit, which the headless runtime lacks.
bool swingRuns()
{
    const QString java = QStringLiteral(NORVEL_JAVA);
    const QString classes = QStringLiteral(NORVEL_SWING_FIELD_CLASSES);
    if (java.isEmpty() || !QFile::exists(classes + QStringLiteral("/SwingField.class")))
        return false;
    const QFileInfo real(QFileInfo(java).canonicalFilePath());
    return QFile::exists(real.dir().filePath(QStringLiteral("../lib/libawt_xawt.so")));
}

bool pythonHas(const char *module)
{
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"), QStringLiteral("import ") + QLatin1String(module)}) == 0;
}

// Why a kind of program cannot run here, or an empty string.
QString missingFor(Kind kind)
{
    switch (kind) {
    case Kind::chromium:
        return chromiumProgram().isEmpty() ? QStringLiteral("chromium is needed (scripts/setup installs it)") : QString();
    case Kind::swing:
        return swingRuns() ? QString()
                           : QStringLiteral("openjdk-17-jre and a javac at build time are needed (scripts/setup "
                                            "installs them)");
    case Kind::tk:
    case Kind::tkTwoWindows:
    case Kind::tkUnreadSocket:
        return pythonHas("tkinter") ? QString() : QStringLiteral("python3-tk is needed (scripts/setup installs it)");
    case Kind::gtk:
    case Kind::gtkTwoWindows:
        return pythonHas("gi") ? QString()
                               : QStringLiteral("python3-gi with GTK 3 is needed (scripts/setup installs it)");
    case Kind::qt:
    case Kind::xterm:
        return {};
    }
    return {};
}

// A program of a kind with a text field (and, but for xterm, a button
// before it), and what it holds: the lines Return sent, each ended by "⏎",
// then the field's text. TkTwoWindows and GTKTwoWindows have a second
// window (1) with a field of its own.
class FieldProgram
{
public:
    FieldProgram(Kind kind, const QString &name, bool buttonFirst = false, const QStringList &qtOptions = {})
        : m_kind(kind), m_name(uniqueName(kind, name))
    {
        if (kind == Kind::xterm) {
            m_xterm.emplace(name);
            return;
        }
        const QString focus = buttonFirst ? QStringLiteral("button") : QStringLiteral("field");
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        switch (kind) {
        case Kind::qt:
            m_process.start(QStringLiteral(NORVEL_PASTE_TARGET),
                            QStringList{QStringLiteral("--field"), focus, QStringLiteral("-name"), name} + qtOptions);
            break;
        case Kind::chromium:
            startChromium(focus);
            break;
        case Kind::swing:
            m_process.start(QStringLiteral(NORVEL_JAVA),
                            {QStringLiteral("-cp"), QStringLiteral(NORVEL_SWING_FIELD_CLASSES),
                             QStringLiteral("SwingField"), focus, name});
            break;
        case Kind::tk:
        case Kind::gtk:
        case Kind::tkTwoWindows:
        case Kind::tkUnreadSocket:
        case Kind::gtkTwoWindows: {
            const bool gtk = kind == Kind::gtk || kind == Kind::gtkTwoWindows;
            QStringList args{QString::fromUtf8(gtk ? NORVEL_GTK_FIELD : NORVEL_TK_FIELD), focus, m_name};
            if (kind == Kind::tkTwoWindows || kind == Kind::gtkTwoWindows) {
                // With no window focused, Tk takes the window under the
                // pointer for focused and then drops keys sent to the other.
                XWindows().parkPointer();
                args << QStringLiteral("two-windows");
            }
            if (kind == Kind::tkUnreadSocket)
                args << QStringLiteral("unread-socket");
            m_process.start(QStringLiteral("/usr/bin/python3"), args);
            break;
        }
        case Kind::xterm:
            break;
        }
    }
    ~FieldProgram()
    {
        if (m_xterm)
            return;
        if (m_kind == Kind::chromium) {
            // Its helpers too, a stopped renderer first woken so it can go.
            const auto helpers = test::descendantsOf(m_process.processId());
            for (const long long pid : helpers)
                ::kill(pid_t(pid), SIGCONT);
            for (const long long pid : helpers)
                ::kill(pid_t(pid), SIGKILL);
        }
        m_process.kill();
        m_process.waitForFinished();
        // Its windows go once the X server has seen it end; a Tk program
        // of the same name started before then finds the name taken and
        // calls itself "hedef #2".
        XKeyboard keyboard;
        XWindows windows;
        waitUntil([&] { return keyboard.findWindow(m_name) == 0 && findWindow(windows, 0) == 0; }, 10000);
    }
    bool waitUntilReady()
    {
        if (m_xterm)
            return m_xterm->waitUntilReady();
        if (m_kind == Kind::chromium) {
            XWindows windows;
            return waitUntil([&] { return findWindow(windows, 0) != 0; }, 30000);
        }
        return waitUntil([&] { return QString::fromUtf8(m_output).contains(QStringLiteral("ready\n")); }, 30000);
    }
    QString holds(int window = 0) const
    {
        if (m_xterm)
            return m_xterm->contents().replace(u'\n', QStringLiteral("⏎"));
        if (m_kind == Kind::chromium) {
            XWindows windows;
            const QString title = windows.title(findWindow(windows, 0));
            return QUrl::fromPercentEncoding(title.section(u'|', 1).toLatin1());
        }
        const QString prefix = window == 0 ? QStringLiteral("state ") : QStringLiteral("state2 ");
        const QStringList lines = QString::fromUtf8(m_output).split(u'\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        }
        return {};
    }
    // SIGSTOP makes the program busy as its kind is for users, SIGCONT
    // wakes it: a Chromium page's renderer stops (its browser process goes
    // on reading the clipboard and answering pings); Swing's event thread
    // blocks (its toolkit thread goes on draining the X connection).
    void signal(int sig)
    {
        if (m_xterm) {
            m_xterm->signal(sig);
        } else if (m_kind == Kind::chromium && (sig == SIGSTOP || sig == SIGCONT)) {
            int renderers = 0;
            for (const long long pid : test::descendantsOf(m_process.processId())) {
                if (test::commandLineOf(pid).contains(QStringLiteral("--type=renderer"))) {
                    ::kill(pid_t(pid), sig);
                    ++renderers;
                }
            }
            EXPECT_GT(renderers, 0) << "no renderer of the page was found";
        } else if (m_kind == Kind::swing && (sig == SIGSTOP || sig == SIGCONT)) {
            const auto blocked = [&] { return QString::fromUtf8(m_output).count(QStringLiteral("blocked\n")); };
            const qsizetype before = blocked();
            m_process.write(sig == SIGSTOP ? "busy\n" : "cont\n");
            m_process.waitForBytesWritten(5000);
            if (sig == SIGSTOP) {
                EXPECT_TRUE(waitUntil([&] { return blocked() > before; }, 10000)) << "its event thread did not block";
            }
        } else {
            ::kill(pid_t(m_process.processId()), sig);
        }
    }
    void focus(int window = 0)
    {
        XKeyboard keyboard;
        XWindows windows;
        unsigned long found = 0;
        ASSERT_TRUE(waitUntil([&] { return (found = findWindow(windows, window)) != 0; }, 15000));
        if (m_kind == Kind::swing)
            windows.offerFocus(found); // it takes the focus itself, onto a window inside its frame
        else
            keyboard.focus(found);
        test::spin(300);
    }
    QString output() const { return QString::fromUtf8(m_output); }

private:
    // A Tk program whose name a form of the run before still holds (its
    // windows not yet gone on a loaded machine) calls itself "NAME #2",
    // and its windows would not be found by the name: each Tk form has a
    // name of its own.
    static QString uniqueName(Kind kind, const QString &name)
    {
        if (kind != Kind::tk && kind != Kind::tkTwoWindows && kind != Kind::tkUnreadSocket)
            return name;
        static int forms = 0;
        return name + u'-' + QString::number(++forms);
    }
    void startChromium(const QString &focus)
    {
        const QString base = qEnvironmentVariable("NORVEL_TEST_TMP", QDir::tempPath());
        m_profile.emplace(base + QStringLiteral("/chromium-XXXXXX"));
        QUrl page = QUrl::fromLocalFile(QStringLiteral(NORVEL_CHROMIUM_FIELD));
        page.setQuery(QStringLiteral("name=") + m_name + QStringLiteral("&focus=") + focus);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(chromiumProgram(),
                        {QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + m_profile->path(),
                         QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--disable-gpu"), QStringLiteral("--disable-extensions"),
                         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"), QStringLiteral("--disable-hang-monitor"),
                         QStringLiteral("--password-store=basic"), QStringLiteral("--ozone-platform=x11"),
                         QStringLiteral("--app=") + page.toString(QUrl::FullyEncoded)});
    }
    // The window (0 the first, 1 the second) of this program, or 0.
    unsigned long findWindow(const XWindows &windows, int window) const
    {
        if (m_kind == Kind::chromium)
            return windows.findByTitlePrefix(m_name + u'|');
        if (m_kind == Kind::swing)
            return windows.findByTitle(m_name);
        XKeyboard keyboard;
        return keyboard.findWindow(window == 0 ? m_name : m_name + QStringLiteral("-2"));
    }

    Kind m_kind;
    QString m_name;
    std::optional<XtermTarget> m_xterm;
    std::optional<QTemporaryDir> m_profile;
    QProcess m_process;
    QByteArray m_output;
};

// What a program holds once it got these sentences, each with its Return when asked.
QString sentences(const QStringList &texts, bool withReturn)
{
    return texts.join(withReturn ? QStringLiteral("⏎") : QString()) + (withReturn ? QStringLiteral("⏎") : QString());
}

} // namespace

namespace {

// Kinds whose reads tell nothing of whether one is the paste: Chromium's
// browser process reads as the keys arrive, whether its page pastes or not;
// Swing answers no ping and its toolkit thread empties its connection while
// its event thread is busy. A stroke of theirs left unread (a button had
// the focus) takes the next sentences, which wait with it on the clipboard
// rather than going where they might be pasted twice.
bool readsTellNothing(Kind kind) { return kind == Kind::chromium || kind == Kind::swing; }

// A Chromium page whose renderer is stopped for more than about 5 s never
// pastes the stroke it got then: no read comes when it wakes.
bool dropsAPasteWhenStoppedLong(Kind kind) { return kind == Kind::chromium; }

// Moves the manual clock on as far as real time has gone since it last
// moved, for waits whose check runs far more often than every 10 ms: the
// programs under test take real time, and the layer's bounds must not pass
// faster for them than they would for users.
void keepPace(ManualClock &clock)
{
    static QElapsedTimer since;
    if (!since.isValid() || since.elapsed() > 100) {
        since.start();
        clock.advance(platform::Millis(10));
        return;
    }
    if (since.elapsed() >= 10)
        clock.advance(platform::Millis(since.restart()));
}

X11ClipboardPaste::Then thenFor(bool withReturn)
{
    return withReturn ? X11ClipboardPaste::Then::pressReturn : X11ClipboardPaste::Then::nothing;
}

// A program of a kind, busy (stopped) from before the first paste: each
// text is pasted, and time passes (how long after it), before the program
// wakes; then it holds what is expected, and still does a moment later.
void pasteIntoABusyProgram(Kind kind, bool withReturn, ManualClock &clock, Paste &p,
                           const std::vector<std::pair<QString, platform::Millis>> &pastes, const QString &expected)
{
    FieldProgram program(kind, QStringLiteral("hedef"));
    ASSERT_TRUE(program.waitUntilReady());
    program.focus();
    program.signal(SIGSTOP);
    QElapsedTimer stopped;
    stopped.start();
    QString texts;
    for (const auto &[text, after] : pastes) {
        ASSERT_TRUE(p.paste.paste(text, thenFor(withReturn)));
        texts += text;
        advanceAsReal(clock, after);
    }
    program.signal(SIGCONT);
    // A loaded machine stretches the row's real time past its clock's: a
    // Chromium page stopped past about 5 s of it may not paste at all.
    const bool mayDrop = dropsAPasteWhenStoppedLong(kind) && !expected.isEmpty() && stopped.elapsed() > 4800;
    // It reads as it wakes: however long a loaded machine takes to run it,
    // no time passes for Norvel meanwhile, or the wait for its Return could
    // run out before it has read.
    const bool landed = waitUntil([&] { return program.holds() == expected; }, mayDrop ? 3000 : 5000);
    if (!landed && mayDrop && program.holds().isEmpty()) {
        // What it did not paste waits on the clipboard.
        EXPECT_EQ(clipboard().text(), texts);
        return;
    }
    EXPECT_TRUE(landed) << program.holds().toStdString();
    advanceAsReal(clock, platform::Millis(500));
    EXPECT_EQ(program.holds(), expected);
}

// A dictation into a program whose button has the focus, then Tab to its field.
void dictateIntoTheButtonThenTab(FieldProgram &program, bool withReturn, ManualClock &clock, Paste &p)
{
    ASSERT_TRUE(program.waitUntilReady());
    program.focus();
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir "), thenFor(withReturn)));
    advanceAsReal(clock, platform::Millis(300));
    XKeyboard keyboard;
    keyboard.press(keyboard.keycode("Tab"));
    keyboard.release(keyboard.keycode("Tab"));
}

// One row of the table: what the user and the program do, run with "Return
// after paste" off and on; a name for the test's name.
struct PasteRow
{
    const char *name;
    std::function<void(Kind, bool withReturn, ManualClock &, Paste &)> run;
    bool forXterm = true;
    const char *shortName = "";
    // Only for a program with two top-level windows.
    bool twoWindowsOnly = false;
};

// Waits, the clock going on, until the program holds what is expected (in
// its window), and checks that it still does a moment later.
void expectHolds(FieldProgram &program, ManualClock &clock, const QString &expected, int window = 0)
{
    EXPECT_TRUE(waitUntil([&] {
        keepPace(clock);
        return program.holds(window) == expected;
    }, 15000)) << program.holds(window).toStdString();
    advanceAsReal(clock, platform::Millis(500));
    EXPECT_EQ(program.holds(window), expected);
}

// The user dictates into a program that is busy (stopped), moves on to
// another of its kind (for Chromium, a Qt program: a second Chromium at
// once at times inserts nothing of what both its reads got) and dictates
// there; the first stays busy for a while (how long after that), then
// wakes. Each holds its own sentence: the first its sentence without a
// Return (the user left it), never the second's nor the earlier clipboard.
// With quit, Norvel quits before the first wakes: the first's unread
// sentence is left on the clipboard. A Chromium page stopped past about 5 s
// pastes nothing then: its sentence is named in the log once its record
// ends.
void moveOnFromABusyProgram(Kind kind, bool withReturn, ManualClock &clock, Paste &p, platform::Millis after,
                            bool quit = false)
{
    LogLines log;
    FieldProgram first(kind, QStringLiteral("hedef-bir"));
    FieldProgram second(kind == Kind::chromium ? Kind::qt : kind, QStringLiteral("hedef-iki"));
    ASSERT_TRUE(first.waitUntilReady());
    ASSERT_TRUE(second.waitUntilReady());
    clipboard().setText(QStringLiteral("önceki pano"));
    first.focus();
    first.signal(SIGSTOP);
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir"), thenFor(withReturn)));
    advanceAsReal(clock, platform::Millis(300));
    second.focus();
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), thenFor(withReturn)));
    const QString expected = sentences({QStringLiteral("iki")}, withReturn);
    QElapsedTimer stopped;
    stopped.start();
    expectHolds(second, clock, expected);
    advanceAsReal(clock, after);
    if (quit) {
        p.paste.stopForQuit();
        EXPECT_TRUE(log.contain(QStringLiteral("[Norvel] yapıştırma: program kapanıyor — okunmamış dikte panoda bırakıldı")))
            << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(clipboard().text(), QStringLiteral("bir"));
    }
    first.signal(SIGCONT);
    if (dropsAPasteWhenStoppedLong(kind) && stopped.elapsed() > 4800 &&
        !waitUntil([&] { return first.holds() == QStringLiteral("bir"); }, 3000) && first.holds().isEmpty()) {
        advanceAsReal(clock, platform::Millis(500));
        EXPECT_EQ(first.holds(), QString());
        if (!quit) {
            clock.advance(X11ClipboardPaste::strokeLifetime);
            EXPECT_TRUE(log.contain(
                QStringLiteral("[Norvel] yapıştırma: hedef program metni hiç okumadı — yapıştırılmayan metin: bir")))
                << log.lines.join(u'\n').toStdString();
        }
    } else {
        expectHolds(first, clock, QStringLiteral("bir"));
    }
    EXPECT_EQ(second.holds(), expected);
    EXPECT_EQ(clipboard().text(), quit ? QStringLiteral("bir") : QStringLiteral("iki"));
}

const PasteRow pasteRows[] = {
    {"not busy",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         FieldProgram program(kind, QStringLiteral("hedef"));
         ASSERT_TRUE(program.waitUntilReady());
         program.focus();
         clipboard().setText(QStringLiteral("önceki pano"));
         ASSERT_TRUE(p.paste.paste(QStringLiteral("bir "), thenFor(withReturn)));
         expectHolds(program, clock, sentences({QStringLiteral("bir ")}, withReturn));
         ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), thenFor(withReturn)));
         expectHolds(program, clock, sentences({QStringLiteral("bir "), QStringLiteral("iki")}, withReturn));
         EXPECT_EQ(clipboard().text(), QStringLiteral("iki"));
     },
     true, "NotBusy"},
    {"busy at the paste 0.4 s",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         clipboard().setText(QStringLiteral("önceki pano"));
         pasteIntoABusyProgram(kind, withReturn, clock, p, {{QStringLiteral("bir cümle"), platform::Millis(400)}},
                               sentences({QStringLiteral("bir cümle")}, withReturn));
         EXPECT_EQ(clipboard().text(), QStringLiteral("bir cümle"));
     },
     true, "BusyAtThePaste400ms"},
    {"busy at the paste 1.2 s",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         clipboard().setText(QStringLiteral("önceki pano"));
         pasteIntoABusyProgram(kind, withReturn, clock, p, {{QStringLiteral("bir cümle"), platform::Millis(1200)}},
                               sentences({QStringLiteral("bir cümle")}, withReturn));
         EXPECT_EQ(clipboard().text(), QStringLiteral("bir cümle"));
     },
     true, "BusyAtThePaste"},
    {"busy while two sentences come",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         FieldProgram program(kind, QStringLiteral("hedef"));
         ASSERT_TRUE(program.waitUntilReady());
         program.focus();
         program.signal(SIGSTOP);
         ASSERT_TRUE(p.paste.paste(QStringLiteral("bir "), thenFor(withReturn)));
         advanceAsReal(clock, platform::Millis(1100));
         ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), thenFor(withReturn)));
         advanceAsReal(clock, platform::Millis(900));
         program.signal(SIGCONT);
         EXPECT_TRUE(waitUntil([&] {
             keepPace(clock);
             return program.holds().remove(QStringLiteral("⏎")) == QStringLiteral("bir iki") &&
                    program.holds().endsWith(withReturn ? QStringLiteral("⏎") : QStringLiteral("i"));
         })) << program.holds().toStdString();
         advanceAsReal(clock, platform::Millis(500));
         const QString holds = program.holds();
         EXPECT_EQ(QString(holds).remove(QStringLiteral("⏎")), QStringLiteral("bir iki")) << holds.toStdString();
         // Joined, the two get one Return; by strokes of their own, one each.
         if (withReturn) {
             EXPECT_TRUE(holds == QStringLiteral("bir iki⏎") || holds == QStringLiteral("bir ⏎iki⏎"))
                 << holds.toStdString();
         } else {
             EXPECT_EQ(holds, QStringLiteral("bir iki"));
         }
     },
     true, "BusyWhileTwoSentencesCome"},
    {"busy while the user moves on",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         moveOnFromABusyProgram(kind, withReturn, clock, p, platform::Millis(500));
     },
     true, "BusyWhileTheUserMovesOn"},
    {"busy past 5 s while the user moves on and dictates elsewhere",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         moveOnFromABusyProgram(kind, withReturn, clock, p, platform::Millis(5500));
     },
     true, "BusyPast5sWhileTheUserMovesOn"},
    {"the quit with an unread stroke of a program the user left",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         moveOnFromABusyProgram(kind, withReturn, clock, p, platform::Millis(300), true);
     },
     true, "TheQuitWithAnUnreadStrokeOfAProgramLeft"},
    {"busy past the wait for its Return while a second sentence comes",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         pasteIntoABusyProgram(kind, withReturn, clock, p,
                               {{QStringLiteral("bir "), X11ClipboardPaste::returnReadLimit + platform::Millis(300)},
                                {QStringLiteral("iki"), platform::Millis(900)}},
                               sentences({QStringLiteral("bir iki")}, withReturn));
     },
     true, "BusyPastTheWaitForItsReturn"},
    {"busy past the wait for its read while a second sentence comes",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         pasteIntoABusyProgram(kind, withReturn, clock, p,
                               {{QStringLiteral("bir "), platform::Millis(5300)},
                                {QStringLiteral("iki"), platform::Millis(900)}},
                               dropsAPasteWhenStoppedLong(kind) ? QString()
                                                                : sentences({QStringLiteral("bir iki")}, withReturn));
         EXPECT_EQ(clipboard().text(), QStringLiteral("bir iki"));
     },
     true, "BusyPastTheWaitForItsRead"},
    {"a button first, then the field",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         FieldProgram program(kind, QStringLiteral("hedef"), true);
         dictateIntoTheButtonThenTab(program, withReturn, clock, p);
         if (::testing::Test::HasFatalFailure())
             return;
         test::spin(300);
         ASSERT_TRUE(p.paste.paste(QStringLiteral("iki "), thenFor(withReturn)));
         if (readsTellNothing(kind)) {
             ASSERT_TRUE(p.paste.paste(QStringLiteral("üç"), thenFor(withReturn)));
             advanceAsReal(clock, platform::Millis(1000));
             EXPECT_EQ(program.holds(), QString());
             EXPECT_EQ(clipboard().text(), QStringLiteral("bir iki üç"));
             return;
         }
         const QString afterTwo = sentences({QStringLiteral("iki ")}, withReturn);
         EXPECT_TRUE(waitUntil([&] {
             keepPace(clock);
             return program.holds() == afterTwo;
         }, 10000)) << program.holds().toStdString();
         ASSERT_TRUE(p.paste.paste(QStringLiteral("üç"), thenFor(withReturn)));
         const QString expected = sentences({QStringLiteral("iki "), QStringLiteral("üç")}, withReturn);
         EXPECT_TRUE(waitUntil([&] {
             keepPace(clock);
             return program.holds() == expected;
         }, 10000)) << program.holds().toStdString();
         advanceAsReal(clock, platform::Millis(500));
         EXPECT_EQ(program.holds(), expected);
     },
     false, "AButtonFirstThenTheField"},
    {"busy 4.5 s across two dictations",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         pasteIntoABusyProgram(kind, withReturn, clock, p,
                               {{QStringLiteral("bir "), platform::Millis(2500)},
                                {QStringLiteral("iki"), platform::Millis(2000)}},
                               sentences({QStringLiteral("bir iki")}, withReturn));
     },
     true, "Busy4500msAcrossTwoDictations"},
    {"busy 8 s across two dictations",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         // Unread 3 s after the second joined it, the Return is given up.
         LogLines log;
         pasteIntoABusyProgram(kind, withReturn, clock, p,
                               {{QStringLiteral("bir "), platform::Millis(2000)},
                                {QStringLiteral("iki"), platform::Millis(6000)}},
                               dropsAPasteWhenStoppedLong(kind) ? QString() : QStringLiteral("bir iki"));
         EXPECT_EQ(clipboard().text(), QStringLiteral("bir iki"));
         EXPECT_EQ(log.contain(QStringLiteral("[Norvel] Return: hedef program metni okumadı — gönderilmedi")), withReturn)
             << log.lines.join(u'\n').toStdString();
     },
     true, "Busy8sAcrossTwoDictations"},
    {"a sentence that joins as the Return wait ends",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         pasteIntoABusyProgram(kind, withReturn, clock, p,
                               {{QStringLiteral("bir "), X11ClipboardPaste::returnReadLimit - platform::Millis(200)},
                                {QStringLiteral("iki"), platform::Millis(1000)}},
                               sentences({QStringLiteral("bir iki")}, withReturn));
     },
     true, "ASentenceJoinsAsTheReturnWaitEnds"},
    {"the other window of the same program",
     [](Kind kind, bool withReturn, ManualClock &clock, Paste &p) {
         FieldProgram program(kind, QStringLiteral("hedef"));
         ASSERT_TRUE(program.waitUntilReady());
         program.focus(0);
         clipboard().setText(QStringLiteral("önceki pano"));
         program.signal(SIGSTOP);
         ASSERT_TRUE(p.paste.paste(QStringLiteral("bir"), thenFor(withReturn)));
         advanceAsReal(clock, platform::Millis(300));
         program.focus(1);
         ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), thenFor(withReturn)));
         advanceAsReal(clock, platform::Millis(900));
         // Waiting for the first window's read, the second's sentence is on the clipboard.
         EXPECT_EQ(clipboard().text(), QStringLiteral("iki"));
         program.signal(SIGCONT);
         // The first window's Return is given up: the user left it.
         expectHolds(program, clock, QStringLiteral("bir"), 0);
         expectHolds(program, clock, sentences({QStringLiteral("iki")}, withReturn), 1);
     },
     false, "TheOtherWindowOfTheSameProgram", true},
};

struct PasteCase
{
    std::size_t row;
    Kind kind;
};

std::vector<PasteCase> pasteCases()
{
    std::vector<PasteCase> cases;
    for (std::size_t row = 0; row < std::size(pasteRows); ++row) {
        for (const Kind kind : {Kind::qt, Kind::tk, Kind::gtk, Kind::xterm, Kind::chromium, Kind::swing,
                                Kind::tkTwoWindows, Kind::tkUnreadSocket, Kind::gtkTwoWindows}) {
            if (pasteRows[row].twoWindowsOnly ? kind == Kind::tkTwoWindows || kind == Kind::gtkTwoWindows
                                              : kind != Kind::xterm || pasteRows[row].forXterm)
                cases.push_back({row, kind});
        }
    }
    return cases;
}

void PrintTo(const PasteCase &c, std::ostream *os) { *os << pasteRows[c.row].name << ", " << nameOf(c.kind); }

class EveryKindOfProgram : public ::testing::TestWithParam<PasteCase>
{
};

} // namespace

// Every kind of program gets each sentence once, in order, its Return after
// it and never before, whatever it does when the text is ready and wherever
// the user goes, with "Return after paste" on and off; a window gets only
// what was dictated while it had the focus, never the earlier clipboard, and
// the clipboard holds the dictation afterwards:
// - not busy: each sentence with its stroke;
// - busy (stopped) at the paste 0.4 s and 1.2 s: the sentence, then one
//   Return (a Return posted before the read reaches Tk, GTK and xterm first
//   and sends an empty line);
// - busy while two sentences come (the second after a second): both, once
//   each and in order;
// - busy while the user moves on and dictates into another program of its
//   kind, for a moment or past 5 s: each holds its own sentence, the first
//   when it wakes; and the quit meanwhile leaves the first's on the clipboard;
// - busy past the wait for its Return, or for 5 s, while a second sentence
//   comes, and busy 4.5 s or 8 s across two dictations: both, once each, one
//   Return after them (the joined text's Return waits for the read anew);
// - a sentence that joins just before the first one's Return wait would end:
//   the Return still comes, after both;
// - a dictation while its button has the focus (nothing is pasted), then
//   the field gets the focus and two more come: both land in the field
//   (where its reads tell nothing, Chromium and Swing, all three wait on
//   the clipboard instead);
// - a program with two windows, busy, and a sentence for each: each window
//   holds its own, and the clipboard the second's while it waits.
// A Chromium page stopped past about 5 s, or left while stopped, never
// pastes then (no read comes): what it did not paste is on the clipboard or
// named in the log.
TEST_P(EveryKindOfProgram, GetsEachSentenceOnceInOrderWithItsReturn)
{
    if (const QString missing = missingFor(GetParam().kind); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const PasteRow &row = pasteRows[GetParam().row];
    const Kind kind = GetParam().kind;
    for (const bool withReturn : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + ", " + nameOf(kind) + (withReturn ? ", Return after paste" : ", no Return"));
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int failuresBefore = failures();
        ManualClock clock;
        LogLines log;
        Paste p;
        row.run(kind, withReturn, clock, p);
        if (IsSkipped())
            return;
        if (failures() != failuresBefore)
            ADD_FAILURE() << "log:\n" << log.lines.join(u'\n').toStdString();
    }
}

// A program that answers the ping sent after its stroke before it handles
// the stroke (Qt does), and then takes a while over it, seems done with the
// stroke without having read it: the sentence joined to its paste meanwhile
// goes with a stroke of its own. Its read for the first stroke, which names
// that stroke by its time, still gets the first sentence, and it holds each
// sentence once; also when it was busy past the wait for its read, and the
// first stroke was given up.
TEST(ClipboardPasteTest, AProgramSlowWithTheStrokeAfterItsPingAnswerGetsEachSentenceOnce)
{
    for (const platform::Millis busy : {platform::Millis(300), platform::Millis(5300)}) {
        SCOPED_TRACE("busy " + std::to_string(busy.count()) + " ms before the second sentence");
        ManualClock clock;
        LogLines log;
        Paste p;
        FieldProgram program(Kind::qt, QStringLiteral("hedef"), false,
                             {QStringLiteral("--slow-paste"), QStringLiteral("500")});
        ASSERT_TRUE(program.waitUntilReady());
        program.focus();
        program.signal(SIGSTOP);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
        advanceAsReal(clock, busy);
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
        advanceAsReal(clock, platform::Millis(300));
        program.signal(SIGCONT);
        EXPECT_TRUE(waitUntil([&] {
            keepPace(clock);
            return program.holds() == QStringLiteral("bir iki");
        })) << program.holds().toStdString() << "\n" << log.lines.join(u'\n').toStdString();
        advanceAsReal(clock, platform::Millis(500));
        EXPECT_EQ(program.holds(), QStringLiteral("bir iki"));
        if (log.contain(passedOverLog + QStringLiteral("bir "))) {
            EXPECT_TRUE(log.contain(readAfterAllLog + QStringLiteral("bir "))) << log.lines.join(u'\n').toStdString();
        }
    }
}

// A program slow with each paste (3 s) but not stopped, with Return after
// paste: the first stroke, seen awake and still unread when the second
// sentence comes, is taken for passed over (a button could have had the
// focus). Its Return is given up as unread, not for a focus that never
// left, and the log then says the first sentence was read after all. The
// second's Return is given up too: it is read past the wait. Qt answers the
// ping before it handles the stroke only when both came in one batch; a run
// where it handled the stroke first is tried again.
TEST(ClipboardPasteTest, AStrokeTakenForPassedOverAndReadAfterAllIsSaidSo)
{
    for (int attempt = 1;; ++attempt) {
        ManualClock clock;
        LogLines log;
        Paste p;
        FieldProgram program(Kind::qt, QStringLiteral("hedef"), false,
                             {QStringLiteral("--slow-paste"), QStringLiteral("3000")});
        ASSERT_TRUE(program.waitUntilReady());
        program.focus();
        ASSERT_TRUE(p.paste.paste(QStringLiteral("bir "), X11ClipboardPaste::Then::pressReturn));
        // Seen awake, unread: its Return no longer counts as due. No stroke
        // is due either once it has read and got its Return, which it then
        // shows within a moment.
        ASSERT_TRUE(waitUntil([&] {
            keepPace(clock);
            return !p.paste.hasStrokesPending();
        }, 15000));
        advanceAsReal(clock, platform::Millis(1000));
        if (!program.holds().isEmpty()) {
            ASSERT_LT(attempt, 3) << "the program never answered the ping before it read";
            continue;
        }
        ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), X11ClipboardPaste::Then::pressReturn));
        expectHolds(program, clock, QStringLiteral("bir iki"));
        const QString lines = log.lines.join(u'\n');
        EXPECT_EQ(lines.count(QStringLiteral("[Norvel] Return: hedef program metni okumadı — gönderilmedi")), 2)
            << lines.toStdString();
        EXPECT_FALSE(log.contain(QStringLiteral("[Norvel] Return: odak yapıştırılan programdan ayrıldı")))
            << lines.toStdString();
        EXPECT_TRUE(log.contain(readAfterAllLog + QStringLiteral("bir "))) << lines.toStdString();
        return;
    }
}

// A program that answers no ping, whose X connection cannot be looked at
// (another user's program, a kernel without sock_diag): a sentence that
// comes while it may still be busy with its stroke joins it, and once a
// Return would no longer wait for the read, the stroke counts as passed
// over, so that after a dictation into its button the field the user moved
// to gets the later ones.
TEST(ClipboardPasteTest, AProgramWhoseConnectionCannotBeLookedAtStillGetsItsSentences)
{
    if (const QString missing = missingFor(Kind::tk); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    for (const bool withReturn : {false, true}) {
        SCOPED_TRACE(withReturn ? "Return after paste" : "no Return");
        ManualClock clock;
        {
            SCOPED_TRACE("a button first, then the field");
            LogLines log;
            Paste p;
            p.paste.setUnreadCheck([](qint64, const char *) { return std::optional<bool>(); });
            FieldProgram program(Kind::tk, QStringLiteral("hedef"), true);
            dictateIntoTheButtonThenTab(program, withReturn, clock, p);
            if (HasFatalFailure())
                return;
            advanceAsReal(clock, X11ClipboardPaste::returnReadLimit);
            ASSERT_TRUE(p.paste.paste(QStringLiteral("iki "), thenFor(withReturn)));
            expectHolds(program, clock, sentences({QStringLiteral("iki ")}, withReturn));
            ASSERT_TRUE(p.paste.paste(QStringLiteral("üç"), thenFor(withReturn)));
            expectHolds(program, clock, sentences({QStringLiteral("iki "), QStringLiteral("üç")}, withReturn));
            EXPECT_TRUE(log.contain(
                QStringLiteral("[Norvel] yapıştırma: hedef program yapıştırmayı okumadan geçti — yapıştırılmayan metin: bir ")))
                << log.lines.join(u'\n').toStdString();
        }
        {
            SCOPED_TRACE("busy while two sentences come");
            Paste p;
            p.paste.setUnreadCheck([](qint64, const char *) { return std::optional<bool>(); });
            pasteIntoABusyProgram(Kind::tk, withReturn, clock, p,
                                  {{QStringLiteral("bir "), platform::Millis(1100)},
                                   {QStringLiteral("iki"), platform::Millis(900)}},
                                  sentences({QStringLiteral("bir iki")}, withReturn));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryKindOfProgram, ::testing::ValuesIn(pasteCases()),
                         [](const ::testing::TestParamInfo<PasteCase> &info) {
                             return std::string(pasteRows[info.param.row].shortName) + "_" + nameOf(info.param.kind);
                         });

namespace {

class AProgramOfANewKind : public ::testing::TestWithParam<Kind>
{
};

void PrintTo(Kind kind, std::ostream *os) { *os << nameOf(kind); }

} // namespace

// Each newer kind of program is a real program that reads a paste as it
// does for users, and the table can tell what it holds: awake, it pastes a
// sentence and then the next (into its second window, for the program that
// has two); busy 1.2 s at the paste, it holds the sentence once it wakes,
// never the clipboard from before.
TEST_P(AProgramOfANewKind, PastesASentence)
{
    const Kind kind = GetParam();
    if (const QString missing = missingFor(kind); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    for (const bool busy : {false, true}) {
        for (const bool withReturn : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(kind)) + (busy ? ", busy at the paste" : ", awake")
                         + (withReturn ? ", Return after paste" : ", no Return"));
            ManualClock clock;
            LogLines log;
            Paste p;
            FieldProgram program(kind, QStringLiteral("hedef"));
            ASSERT_TRUE(program.waitUntilReady()) << program.output().toStdString();
            program.focus();
            clipboard().setText(QStringLiteral("önceki pano"));
            if (busy)
                program.signal(SIGSTOP);
            ASSERT_TRUE(p.paste.paste(QStringLiteral("bir cümle"), thenFor(withReturn)));
            if (busy) {
                advanceAsReal(clock, platform::Millis(1200));
                program.signal(SIGCONT);
            }
            const QString first = sentences({QStringLiteral("bir cümle")}, withReturn);
            EXPECT_TRUE(waitUntil([&] {
                keepPace(clock);
                return program.holds() == first;
            }, 15000)) << program.holds().toStdString() << "\n" << program.output().toStdString() << "\n"
                       << log.lines.join(u'\n').toStdString();
            if (busy)
                continue;
            const int window = kind == Kind::tkTwoWindows || kind == Kind::gtkTwoWindows ? 1 : 0;
            if (window != 0)
                program.focus(window);
            advanceAsReal(clock, platform::Millis(300));
            ASSERT_TRUE(p.paste.paste(QStringLiteral("iki"), thenFor(withReturn)));
            const QString second = window != 0 ? sentences({QStringLiteral("iki")}, withReturn)
                                               : sentences({QStringLiteral("bir cümle"), QStringLiteral("iki")},
                                                           withReturn);
            EXPECT_TRUE(waitUntil([&] {
                keepPace(clock);
                return program.holds(window) == second;
            }, 15000)) << program.holds(window).toStdString() << "\n" << log.lines.join(u'\n').toStdString();
            advanceAsReal(clock, platform::Millis(500));
            EXPECT_EQ(program.holds(window), second);
            if (window != 0) {
                EXPECT_EQ(program.holds(), first);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NewKinds, AProgramOfANewKind,
                         ::testing::Values(Kind::chromium, Kind::swing, Kind::tkTwoWindows, Kind::tkUnreadSocket,
                                           Kind::gtkTwoWindows),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(nameOf(info.param)); });
