/*
 * Drives SyntheticKeys against a live X display. The paste stroke is picked from a window's
 * instance and class names. Pastes go through SyntheticKeys::shared() into a Qt line edit under
 * several keyboard layouts, with the hot key's modifiers held by a second X client, and into a
 * real xterm followed by Return. Copying is checked where a selection exists and in an xterm whose
 * PRIMARY belongs to another program, and without DISPLAY every call must post nothing.
 */
#include "platform/SyntheticKeys.h"

#include "XKeyboard.h"
#include "XtermTarget.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using norvel::platform::SyntheticKeys;
using norvel::test::waitUntil;
using norvel::test::XKeyboard;
using norvel::test::XtermTarget;
using Style = SyntheticKeys::PasteStyle;

namespace {

bool setLayout(const QStringList &args)
{
    // Runs setxkbmap to completion; a nonzero exit code, or a program that can't be started,
    // reports false.
    return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0;
}

} // namespace

TEST(SyntheticKeysTest, PasteStrokeFollowsTheWindowClass)
{
    struct Row
    {
        const char *instance, *className;
        Style style;
    };
    // The last row gives no names at all, which falls back to the standard stroke.
    const Row rows[] = {
        {"xterm", "XTerm", Style::PrimarySelection},
        {"uxterm", "UXTerm", Style::PrimarySelection},
        {"urxvt", "URxvt", Style::PrimarySelection},
        {"gnome-terminal-server", "Gnome-terminal", Style::Terminal},
        {"konsole", "konsole", Style::Terminal},
        {"xfce4-terminal", "Xfce4-terminal", Style::Terminal},
        {"Alacritty", "Alacritty", Style::Terminal},
        {"kitty", "kitty", Style::Terminal},
        {"gedit", "Gedit", Style::Standard},
        {"navigator", "firefox", Style::Standard},
        {"", "", Style::Standard},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.instance);
        EXPECT_EQ(SyntheticKeys::pasteStyleFor(QString::fromLatin1(row.instance), QString::fromLatin1(row.className)),
                  row.style);
    }
}

// Paste into a Qt line edit: the stroke must be Ctrl+V in the layout in use
// (Turkish F puts V where US has C) and arrive clean while the user still
// holds the hot key's Alt and Super.
TEST(SyntheticKeysTest, PasteReachesALineEditInAnyLayoutWithModifiersHeld)
{
    struct Row
    {
        QStringList layout;
        bool holdAltSuper;
        QString text;
    };
    const Row rows[] = {
        {{QStringLiteral("us")}, false, QStringLiteral("plain paste")},
        {{QStringLiteral("tr"), QStringLiteral("f")}, false, QStringLiteral("Türkçe F: ğüşıöç")},
        {{QStringLiteral("tr"), QStringLiteral("f")}, true, QStringLiteral("held keys, F layout")},
        {{QStringLiteral("us")}, true, QStringLiteral("held keys, US layout")},
    };
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    auto &keys = SyntheticKeys::shared();
    ASSERT_TRUE(keys.isAvailable());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // For the Turkish F rows the arguments come out as -layout tr -variant f; one-element rows
        // pass only -layout.
        QStringList args{QStringLiteral("-layout"), row.layout.value(0)};
        if (row.layout.size() > 1)
            args << QStringLiteral("-variant") << row.layout[1];
        ASSERT_TRUE(setLayout(args));

        // A window made after the layout change, so Qt has read the new keymap
        // by the time it has focus.
        QLineEdit edit;
        edit.resize(300, 40);
        edit.show();
        edit.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
        QApplication::clipboard()->setText(row.text);

        // Key codes are looked up after setxkbmap ran, so they belong to this row's layout.
        const unsigned alt = keyboard.keycode("Alt_L"), super = keyboard.keycode("Super_L");
        // XKeyboard is its own X client, so the server sees these keys held while paste() sends
        // its stroke.
        if (row.holdAltSuper) {
            keyboard.press(alt);
            keyboard.press(super);
        }
        ASSERT_TRUE(keys.paste());
        EXPECT_TRUE(waitUntil([&] { return edit.text() == row.text; })) << edit.text().toStdString();
        if (row.holdAltSuper) {
            keyboard.release(super);
            keyboard.release(alt);
        }
        // Checked again after the keys are let go, so their release must not change the pasted
        // text.
        EXPECT_EQ(edit.text(), row.text);
    }
}

// xterm takes Ctrl+V as a literal control character; the paste must go
// through PRIMARY and Shift+Insert, and Return must end the line.
TEST(SyntheticKeysTest, PasteAndReturnReachAnXterm)
{
    XtermTarget xterm;
    ASSERT_TRUE(xterm.waitUntilReady());

    XKeyboard keyboard;
    unsigned long window = 0;
    // The assignment inside the predicate keeps the window found once xterm has mapped one.
    ASSERT_TRUE(waitUntil([&] { return (window = keyboard.findWindow(QStringLiteral("xterm"))) != 0; }));
    keyboard.focus(window);

    const QString text = QStringLiteral("pasted into xterm 42");
    QApplication::clipboard()->setText(text);
    auto &keys = SyntheticKeys::shared();
    ASSERT_TRUE(keys.paste());
    EXPECT_TRUE(waitUntil([&] { return xterm.contents() == text; })) << xterm.contents().toStdString();
    ASSERT_TRUE(keys.pressReturn());
    EXPECT_TRUE(waitUntil([&] { return xterm.contents() == text + u'\n'; })) << xterm.contents().toStdString();

    // Copy in an xterm with nothing selected in it: PRIMARY belongs to
    // another program (its stale selection), which must not become the
    // copied text. Ctrl+C would interrupt the program; nothing is copied.
    QProcess other;
    QByteArray said;
    // The helper's standard output is gathered as it comes, so its line announcing the selection
    // can be awaited.
    QObject::connect(&other, &QProcess::readyReadStandardOutput, [&] { said += other.readAllStandardOutput(); });
    other.start(QStringLiteral(NORVEL_PASTE_TARGET),
                {QStringLiteral("--own-primary"), QStringLiteral("başka programın seçimi")});
    ASSERT_TRUE(waitUntil([&] { return said.contains("owned\n"); }));
    // Waits until this process also sees the helper's text as PRIMARY, so the copy below meets a
    // stale selection that is really there.
    ASSERT_TRUE(waitUntil([] {
        return QApplication::clipboard()->text(QClipboard::Selection) == QStringLiteral("başka programın seçimi");
    }));
    keyboard.focus(window);
    // A clipboard text of our own, which must outlive the unsuccessful copy unchanged.
    QApplication::clipboard()->setText(QStringLiteral("older"));
    EXPECT_EQ(keys.copy(), SyntheticKeys::CopyOutcome::nothingToCopy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("older"));
    // This process still owning CLIPBOARD shows that nothing took it over during the copy.
    EXPECT_TRUE(QApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(xterm.contents(), text + u'\n') << "the copy reached the program";
    // The helper would otherwise keep holding PRIMARY for the tests after this one.
    other.kill();
    other.waitForFinished();
}

TEST(SyntheticKeysTest, CopyReachesALineEdit)
{
    QLineEdit edit;
    edit.setText(QStringLiteral("seçili metin"));
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    edit.selectAll();
    QApplication::clipboard()->setText(QStringLiteral("old"));
    // With the whole text selected, copy() reports it posted the stroke; the clipboard changes
    // later, once the line edit handles it.
    ASSERT_EQ(SyntheticKeys::shared().copy(), SyntheticKeys::CopyOutcome::posted);
    EXPECT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("seçili metin"); }));
}

TEST(SyntheticKeysTest, WithoutADisplayNothingIsPostedAndADisplayLaterIsUsed)
{
    // DISPLAY is unset only while this lambda runs; the reference it returns lets the same shared
    // object be used after the variable is back.
    auto &keys = []() -> SyntheticKeys & {
        norvel::test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
        auto &k = SyntheticKeys::shared();
        EXPECT_FALSE(k.isAvailable());
        EXPECT_FALSE(k.paste());
        EXPECT_EQ(k.copy(), SyntheticKeys::CopyOutcome::notPosted);
        EXPECT_FALSE(k.pressReturn());
        return k;
    }();
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return edit.hasFocus() && edit.isActiveWindow(); }));
    QApplication::clipboard()->setText(QStringLiteral("later"));
    // DISPLAY is set again here, and the same object now pastes.
    ASSERT_TRUE(keys.paste());
    EXPECT_TRUE(waitUntil([&] { return edit.text() == QStringLiteral("later"); }));
}
