#include "platform/SyntheticKeys.h"
#include "platform/linux/X11ClipboardPaste.h"

#include "XKeyboard.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvel;
using norvel::platform::SyntheticKeys;
using norvel::platform::X11ClipboardPaste;
using norvel::test::ManualClock;
using norvel::test::waitUntil;
using norvel::test::XKeyboard;

namespace {

bool setLayout(const QStringList &args) { return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0; }

// The paste layer under test, with what it reported.
struct Paste
{
    Paste() : paste(SyntheticKeys::shared())
    {
        QObject::connect(&paste, &X11ClipboardPaste::restoreFinished, [this](bool restored) { outcome = restored; });
    }
    X11ClipboardPaste paste;
    std::optional<bool> outcome;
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

private:
    QProcess m_process;
    QByteArray m_output;
};

QClipboard &clipboard() { return *QApplication::clipboard(); }

} // namespace

// A Qt program in a Turkish F layout gets the text with its letters intact;
// the earlier clipboard comes back only after its read (and the settle that
// follows it), not before and not at the time-out.
TEST(ClipboardPasteTest, RestoresAfterAnotherProgramReadTheText)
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
    ASSERT_TRUE(p.paste.paste(text));
    ASSERT_TRUE(p.paste.pressReturn());
    ASSERT_TRUE(target.waitForLine(text)) << target.output().toStdString();

    EXPECT_TRUE(p.paste.isRestorePending());
    EXPECT_EQ(clipboard().text(), text);
    clock.advance(X11ClipboardPaste::settleAfterRead);
    EXPECT_FALSE(p.paste.isRestorePending());
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QStringLiteral("önceki pano"));
    setLayout({QStringLiteral("-layout"), QStringLiteral("us")});
}

// xterm pastes PRIMARY with Shift+Insert: both selections carry the text for
// the paste and both get their earlier contents back after xterm read it.
TEST(ClipboardPasteTest, XtermReadsPrimaryAndBothSelectionsComeBack)
{
    ManualClock clock;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("line"));
    QProcess xterm;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xterm.setProcessEnvironment(env);
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-name"), QStringLiteral("xterm"),
                                          QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("stty -icanon; cat > \"$0\""), out});
    ASSERT_TRUE(xterm.waitForStarted());
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(out); }));
    keyboard.focus(window);

    clipboard().setText(QStringLiteral("önceki pano"));
    clipboard().setText(QStringLiteral("eski seçim"), QClipboard::Selection);
    Paste p;
    const QString text = QStringLiteral("çalışıyor ğüşıöç");
    ASSERT_TRUE(p.paste.paste(text));
    auto contents = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return contents() == text; })) << contents().toStdString();
    EXPECT_TRUE(p.paste.isRestorePending());
    clock.advance(X11ClipboardPaste::settleAfterRead);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QStringLiteral("önceki pano"));
    EXPECT_EQ(clipboard().text(QClipboard::Selection), QStringLiteral("eski seçim"));
    xterm.kill();
    xterm.waitForFinished();
}

// Reads that are not the target's do not restore early: another program
// copying the new clipboard (as a clipboard manager does), or a target in
// this process (which reads without the X server). The time-out then
// restores; an empty earlier clipboard comes back empty.
TEST(ClipboardPasteTest, OtherReadsWaitForTheTimeOut)
{
    ManualClock clock;
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    clipboard().clear();
    ASSERT_TRUE(waitUntil([] { return clipboard().text().isEmpty(); }));

    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("yerel")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("yerel"); }));
    TargetProgram manager({QStringLiteral("--read")});
    ASSERT_TRUE(manager.waitForLine(QStringLiteral("yerel")));

    clock.advance(X11ClipboardPaste::settleAfterRead);
    EXPECT_TRUE(p.paste.isRestorePending());
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QString());
}

// A copy made after the paste is the user's newest and stays.
TEST(ClipboardPasteTest, ANewerCopyIsLeftAlone)
{
    ManualClock clock;
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    clipboard().setText(QStringLiteral("önceki"));
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("dikte")));
    clipboard().setText(QStringLiteral("daha yeni"));
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, false);
    EXPECT_EQ(clipboard().text(), QStringLiteral("daha yeni"));
}

// A second paste before the first's restore keeps the user's contents from
// before the first, not the first dictation.
TEST(ClipboardPasteTest, BackToBackPastesRestoreTheUsersContents)
{
    ManualClock clock;
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    clipboard().setText(QStringLiteral("kullanıcının"));
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("bir "); }));
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("bir iki"); })) << edit.text().toStdString();
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QStringLiteral("kullanıcının"));
}

// A copy the user made between two pastes is theirs: the second paste's
// restore brings it back, not what they had before the first.
TEST(ClipboardPasteTest, ACopyBetweenTwoPastesComesBack)
{
    ManualClock clock;
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    clipboard().setText(QStringLiteral("kullanıcının"));
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("bir "); }));
    clipboard().setText(QStringLiteral("yeni kopya"));
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("bir iki"); })) << edit.text().toStdString();
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QStringLiteral("yeni kopya"));
}

// An xterm paste followed, before its restore, by a paste into a program
// that takes the clipboard: PRIMARY still holds the first dictation and its
// earlier contents come back with the clipboard's.
TEST(ClipboardPasteTest, AnXtermPasteThenAnotherBothSelectionsComeBack)
{
    ManualClock clock;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("line"));
    QProcess xterm;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xterm.setProcessEnvironment(env);
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-name"), QStringLiteral("xterm"),
                                          QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("stty -icanon; cat > \"$0\""), out});
    ASSERT_TRUE(xterm.waitForStarted());
    XKeyboard keyboard;
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(out); }));
    keyboard.focus(window);

    clipboard().setText(QStringLiteral("önceki pano"));
    clipboard().setText(QStringLiteral("eski seçim"), QClipboard::Selection);
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("bir ")));
    auto contents = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return contents() == QStringLiteral("bir "); })) << contents().toStdString();

    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    ASSERT_TRUE(p.paste.paste(QStringLiteral("iki")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("iki"); })) << edit.text().toStdString();
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QStringLiteral("önceki pano"));
    EXPECT_EQ(clipboard().text(QClipboard::Selection), QStringLiteral("eski seçim"));
    xterm.kill();
    xterm.waitForFinished();
}

// A secret a password manager put on the clipboard (to clear it by itself
// soon) is not put back: the clipboard ends empty.
TEST(ClipboardPasteTest, APasswordManagersSecretIsNotPutBack)
{
    ManualClock clock;
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    auto *secret = new QMimeData;
    secret->setText(QStringLiteral("hunter2"));
    secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
    clipboard().setMimeData(secret);
    Paste p;
    ASSERT_TRUE(p.paste.paste(QStringLiteral("dikte")));
    ASSERT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("dikte"); }));
    clock.advance(X11ClipboardPaste::restoreTimeout);
    EXPECT_EQ(p.outcome, true);
    EXPECT_EQ(clipboard().text(), QString());
}
