/*
 * Tests the preferences window that SettingsWindowController builds over an in-memory session and
 * the standard Preferences store. Each test calls makeController to set up the session and
 * controller, then open to show the window, and then drives the form's widgets. It checks what
 * reaches prefs() and what the view shows. Preferences are reset before and after each test, so
 * every test starts with no stored keys. Tests that need the server point NORVEL_API_BASE at a
 * FakeWebService. Tests that touch the shared UpdateController put its state back before they end.
 */
#include "app/AppDelegate.h"
#include "app/MenuBarItem.h"
#include "app/MenuBarView.h"
#include "app/PopoverWindow.h"
#include "app/SettingsNote.h"
#include "app/SettingsToggle.h"
#include "backend/Constants.h"
#include "shell/UpdateController.h"

#include "SettingsTestBase.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace norvel;
using namespace norvel::test;

namespace {

class SettingsViewTest : public SettingsTestBase
{
protected:
    // The form's two pickers and the preference each writes.
    struct Picker
    {
        QComboBox *picker;
        const char *key;
    };
    // Pairs each of the form's two pickers with its preference key, so the wheel and key tests run
    // the same checks once for each picker.
    static QList<Picker> pickers(SettingsView *view)
    {
        return {{view->wordsModePicker(), "norvel.words.generationMode"},
                {view->providerPicker(), "norvel.byo.provider"}};
    }

    // Reads the whole preference file. When the file cannot be opened it returns the marker
    // "<absent>", so a file that is still missing compares equal before and after, while creating
    // or changing it shows as a difference.
    static QByteArray fileBytes()
    {
        QFile file(prefs().filePath());
        if (!file.open(QIODevice::ReadOnly))
            return "<absent>";
        return file.readAll();
    }
};

// A switch's key and the state its switch shows when the key is absent or holds a value of another
// kind.
struct BoolKey
{
    const char *key;
    bool defaultValue;
};

// The nine switch keys and their defaults; each one is expected to have its own toggle in the
// form.
const BoolKey boolKeys[] = {
    {"norvel.agent.generateReply", true},       {"norvel.agent.speakReply", true},
    {"norvel.agent.saveWords", true},           {"norvel.agent.saveConversation", true},
    {"norvel.agent.pasteAtCursor", true},       {"norvel.agent.pressReturnAfterPaste", false},
    {"norvel.dictation.clean", true},           {"norvel.dictation.fixGrammar", false},
    {"norvel.agent.recordConversations", true},
};

} // namespace

TEST_F(SettingsViewTest, OpeningShowsStoredValuesOrDefaultsAndWritesNothing)
{
    makeController();
    // A value of the wrong kind reads as the default, like every reader does.
    prefs().setBool(QStringLiteral("norvel.agent.speakReply"), false);
    // A string where a bool is expected, so the saveWords switch must show its default (on), not
    // the text "false".
    prefs().setString(QStringLiteral("norvel.agent.saveWords"), QStringLiteral("false"));
    // Taken after the two writes above, so only writes made by opening the window would change the
    // bytes or the key list.
    const QByteArray before = fileBytes();
    const QStringList keysBefore = prefs().keys();

    SettingsView *view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Norvel — Tercihler"));
    for (const auto &k : boolKeys) {
        SCOPED_TRACE(k.key);
        const QString key = QString::fromLatin1(k.key);
        // Only speakReply holds a real bool, so its switch shows false; saveWords, with its string
        // "false", still shows true.
        const bool expected = key == QLatin1String("norvel.agent.speakReply") ? false : k.defaultValue;
        ASSERT_NE(view->toggleFor(key), nullptr);
        EXPECT_EQ(view->toggleFor(key)->isChecked(), expected);
    }
    EXPECT_EQ(view->wordsModePicker()->currentText(), QStringLiteral("Analiz + görsel üret"));
    EXPECT_EQ(view->providerPicker()->currentText(), QStringLiteral("Kapalı (Norvel)"));
    EXPECT_TRUE(view->byoFields()->isHidden());
    // The version part is shown and the build part is absent, so it reads as a dash, as
    // appVersionDisplay renders an empty part.
    EXPECT_EQ(view->versionLabel()->text(), QStringLiteral("0.1.0 (—)"));

    // Showing defaults must not store them: the file, the key list and both picker keys are
    // unchanged.
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(prefs().keys(), keysBefore);
    EXPECT_FALSE(prefs().contains(QStringLiteral("norvel.words.generationMode")));
    EXPECT_FALSE(prefs().contains(QStringLiteral("norvel.byo.provider")));
}

TEST_F(SettingsViewTest, EachControlWritesItsKeyAtOnce)
{
    makeController();
    SettingsView *view = open();
    for (const auto &k : boolKeys) {
        SCOPED_TRACE(k.key);
        const QString key = QString::fromLatin1(k.key);
        // Cleared before each click, so the key list afterwards can show that this click wrote
        // exactly one key.
        prefs().removeAll();
        SettingsToggle *toggle = view->toggleFor(key);
        ASSERT_TRUE(toggle->isEnabled());
        ASSERT_FALSE(toggle->isHidden());
        toggle->click();
        // The click stores the opposite of the default as a real bool; for pressReturnAfterPaste,
        // whose default is false, that is true.
        EXPECT_EQ(prefs().boolValue(key), std::optional<bool>(!k.defaultValue));
        EXPECT_EQ(toggle->isChecked(), !k.defaultValue);
        // Only that key was written.
        EXPECT_EQ(prefs().keys(), QStringList{key});
    }

    // Rows run in order without clearing prefs. The last row moves the provider picker back from
    // gemini to index 0 and expects "none" to be written again.
    const struct
    {
        QComboBox *picker;
        int index;
        const char *key;
        const char *value;
    } pickers[] = {
        {view->wordsModePicker(), 1, "norvel.words.generationMode", "text_only"},
        {view->wordsModePicker(), 2, "norvel.words.generationMode", "none"},
        {view->providerPicker(), 3, "norvel.byo.provider", "gemini"},
        {view->providerPicker(), 0, "norvel.byo.provider", "none"},
    };
    for (const auto &p : pickers) {
        SCOPED_TRACE(p.value);
        p.picker->setCurrentIndex(p.index);
        // setCurrentIndex alone does not emit activated, so the test emits it with the same index,
        // as a user's pick would.
        Q_EMIT p.picker->activated(p.index);
        EXPECT_EQ(prefs().stringValue(QString::fromLatin1(p.key)), QString::fromLatin1(p.value));
    }
}

TEST_F(SettingsViewTest, WheelOverAPickerScrollsTheFormUntilThePickerHasTheFocus)
{
    makeController();
    SettingsView *view = open();
    auto *scroll = view->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    // Without room to scroll, the check that the form moved could never pass.
    ASSERT_GT(bar->maximum(), 0) << "the form must be taller than its window";

    // A turn of the wheel, delivered as the window system delivers it (a
    // spontaneous event goes on to the parents when the target ignores it).
    auto turn = [](QWidget *target, int delta) {
        // The event is aimed at the picker's centre in local coordinates, and its global position
        // is derived from that point.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        // notify delivers at once, so the scroll bar and picker can be read right after
        // processEvents.
        qApp->notify(target, &event);
    };
    for (const auto &p : pickers(view)) {
        SCOPED_TRACE(p.key);
        prefs().removeAll();
        // The 200-pixel margin keeps the picker away from the edges, so the bar usually has room
        // to move in the chosen direction.
        scroll->ensureWidgetVisible(p.picker, 0, 200);
        QApplication::processEvents();
        // Focus moves to the form, so the picker has not been chosen and its wheel must not change
        // it.
        view->setFocus();
        const int index = p.picker->currentIndex();
        const int before = bar->value();
        // Downwards when there is room below, else upwards.
        const int delta = before < bar->maximum() ? -120 : 120;
        turn(p.picker, delta);
        turn(p.picker, delta);
        QApplication::processEvents();
        // Not focused: the choice, the stored key and the focus stay as they were, and only the
        // scroll bar moved.
        EXPECT_EQ(p.picker->currentIndex(), index);
        EXPECT_FALSE(prefs().contains(QString::fromLatin1(p.key)));
        EXPECT_FALSE(p.picker->hasFocus());
        EXPECT_NE(bar->value(), before) << "the form did not scroll";

        // Chosen by the user (clicked or tabbed into): the wheel steps through it.
        p.picker->setFocus(Qt::TabFocusReason);
        const int scrolled = bar->value();
        // The wheel direction is chosen so the picker has a neighbour to move to. From index 0 of
        // a 3-item list, -120 moves to index 1; from the last item, +120 moves back one.
        turn(p.picker, index + 1 < p.picker->count() ? -120 : 120);
        QApplication::processEvents();
        EXPECT_NE(p.picker->currentIndex(), index);
        EXPECT_TRUE(prefs().contains(QString::fromLatin1(p.key)));
        // The focused picker takes the turn itself, so the form does not scroll.
        EXPECT_EQ(bar->value(), scrolled);
    }
}

// Keys go to the window the window system has focused, the preferences
// window, even while a picker's list is open over it; Qt hands them on to the
// list. The keys the list takes (closing it, choosing) must not also reach
// "Kapat", whose Escape and Return close the window and lose what was typed.
TEST_F(SettingsViewTest, KeysMeantForAnOpenListStayWithTheList)
{
    makeController();
    SettingsView *view = open();
    const struct
    {
        const char *name;
        QList<Qt::Key> keys;
        int step; // how far the choice moves
    } rows[] = {
        {"Escape", {Qt::Key_Escape}, 0},
        {"Return", {Qt::Key_Return}, 0},
        {"Enter", {Qt::Key_Enter}, 0},
        {"Down, Return", {Qt::Key_Down, Qt::Key_Return}, 1},
        {"Down, Enter", {Qt::Key_Down, Qt::Key_Enter}, 1},
    };
    for (const auto &p : pickers(view)) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(p.key) + ": " + row.name);
            // Each row starts from index 0, so one Down lands on index 1 and step can be compared
            // as an absolute index.
            p.picker->setCurrentIndex(0);
            const QString before = p.picker->currentData().toString();
            p.picker->setFocus(Qt::TabFocusReason);
            p.picker->showPopup();
            QApplication::processEvents();
            // Confirms the open popup is this picker's list before any key is sent.
            ASSERT_EQ(QApplication::activePopupWidget(), p.picker->view()->window());
            for (const Qt::Key key : row.keys)
                QTest::keyClick(controller->window()->windowHandle(), key);
            QApplication::processEvents();

            // The window still exists and is visible, so neither key reached "Kapat".
            ASSERT_NE(controller->window(), nullptr);
            EXPECT_TRUE(controller->window()->isVisible());
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list stayed open";
            EXPECT_EQ(p.picker->currentIndex(), row.step);
            // When the choice moved, the item's data is what got stored; when it did not, the
            // choice is the one from before the list opened.
            if (row.step)
                EXPECT_EQ(prefs().stringValue(QString::fromLatin1(p.key)), p.picker->currentData().toString());
            else
                EXPECT_EQ(p.picker->currentData().toString(), before);
        }
    }
    // With no list open, Escape and Return are "Kapat"'s.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(int(key));
        // Each key in the previous pass closed the window, so it is shown again first; the first
        // pass reuses the window that is already open.
        open();
        ASSERT_NE(controller->window(), nullptr);
        controller->view()->wordsModePicker()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(controller->window()->windowHandle(), key);
        // Closing completes later, so the test waits until the controller has released its window.
        EXPECT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
    }
}

TEST_F(SettingsViewTest, SwitchesNotesAndVisibilityFollowTheStoredValues)
{
    const QString replyOn = QStringLiteral("Konuştuğun cümle koça gönderilir ve yanıt üretilir. Aşağıdaki üç ayar "
                                           "bu yanıtla ne yapılacağını belirler.");
    const QString replyOff = QStringLiteral("Uygulama saf bir dikte aracı: konuştuğun yazıya çevrilip imlecine "
                                            "yapıştırılır, başka hiçbir istek gitmez.");
    const QString pasteOn = QStringLiteral("Konuşman yazıya çevrilip panoya konur ve öndeki uygulamada imlecin "
                                           "olduğu yere Ctrl+V ile yapıştırılır.");
    const QString pasteOffReplyOn = QStringLiteral("Yapıştırma kapalı — konuşman yalnızca koça gider, hiçbir yere "
                                                   "yazılmaz.");
    const QString bothOff = QStringLiteral("Yapıştırma da AI yanıtı da kapalı: konuşman hiçbir yere gitmez. En az "
                                           "birini aç.");
    const QString returnOff = QStringLiteral("Yapıştırma kapalıyken basılacak bir Enter yok.");
    const QString returnOnly = QStringLiteral("Metin yalnızca yapıştırılır; göndermeyi sen yaparsın.");
    const QString recordNeedsSave = QStringLiteral("Ses kaydı için \"Konuşmayı kaydet\" açık olmalı — kayıt, "
                                                   "web'deki konuşma kaydına bağlanıyor.");
    const QString recordOff = QStringLiteral("Ses kaydı alınmaz, hiçbir ses dosyası sunucuya gitmez. Konuşmaların "
                                             "metni yine kaydedilir. Daha önce yüklenmiş kayıtlar silinmez — onları "
                                             "web'den silebilirsin.");
    const QString recordOn = QStringLiteral("Sesli koçla konuşmaların ses kaydı alınır ve hesabına yüklenir; "
                                            "norvel.example/conversations sayfasından tekrar dinleyebilir veya tek "
                                            "tek silebilirsin.");
    const QString fullHint = QStringLiteral("Kelime eklendiğinde AI analizi ve görseli otomatik üretilir.");
    const QString manualHint = QStringLiteral("Manuel: kelime listene eklenir ama analiz/görsel üretilmez ve "
                                              "Gemini'ye hiçbir istek gitmez. İstediğinde web'deki kelime "
                                              "sayfasından \"Üret\" ile oluşturursun.");

    const struct
    {
        const char *name;
        bool reply, saveConversation, record, paste, pressReturn, clean;
        const char *mode; // nullptr: absent
        // expectations
        QString coachNote, pasteNote;
        bool pasteWarning;
        QString returnNote;
        bool grammarShown;
        QString recordNote;
        // -1 means no item is selected: the unknown mode "weird" matches none of them, yet the
        // note below it falls back to the full-generation hint.
        int modeIndex;
        QString modeNote;
    } table[] = {
        {"defaults", true, true, true, true, false, true, nullptr, replyOn, pasteOn, false, returnOnly, true,
         recordOn, 0, fullHint},
        {"reply off", false, true, true, true, false, false, "none", replyOff, pasteOn, false, returnOnly, false,
         recordNeedsSave, 2, manualHint},
        {"paste off", true, true, false, false, true, true, "full", replyOn, pasteOffReplyOn, false, returnOff,
         false, recordOff, 0, fullHint},
        {"both off", false, false, true, false, false, true, "weird", replyOff, bothOff, true, returnOff, false,
         recordNeedsSave, -1, fullHint},
    };

    makeController();
    SettingsView *view = open();
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Written while the window is open, so each row checks that the view follows stored values
        // without being reopened.
        prefs().setBool(QStringLiteral("norvel.agent.generateReply"), row.reply);
        prefs().setBool(QStringLiteral("norvel.agent.saveConversation"), row.saveConversation);
        prefs().setBool(QStringLiteral("norvel.agent.recordConversations"), row.record);
        prefs().setBool(QStringLiteral("norvel.agent.pasteAtCursor"), row.paste);
        prefs().setBool(QStringLiteral("norvel.agent.pressReturnAfterPaste"), row.pressReturn);
        prefs().setBool(QStringLiteral("norvel.dictation.clean"), row.clean);
        if (row.mode)
            prefs().setString(QStringLiteral("norvel.words.generationMode"), QString::fromLatin1(row.mode));
        else
            prefs().remove(QStringLiteral("norvel.words.generationMode"));

        // Writes made elsewhere show at once.
        auto toggle = [&](const char *key) { return view->toggleFor(QString::fromLatin1(key)); };
        // The three coach switches are enabled only while replies are generated.
        for (const char *key : {"norvel.agent.speakReply", "norvel.agent.saveWords", "norvel.agent.saveConversation"})
            EXPECT_EQ(toggle(key)->isEnabled(), row.reply) << key;
        // Disabled switches keep showing their stored value.
        EXPECT_EQ(toggle("norvel.agent.saveConversation")->isChecked(), row.saveConversation);
        EXPECT_EQ(view->coachNote()->text(), row.coachNote);
        EXPECT_EQ(view->pasteNote()->text(), row.pasteNote);
        EXPECT_EQ(view->pasteNote()->isWarning(), row.pasteWarning);
        EXPECT_EQ(toggle("norvel.agent.pressReturnAfterPaste")->isEnabled(), row.paste);
        EXPECT_EQ(toggle("norvel.dictation.clean")->isEnabled(), row.paste);
        EXPECT_EQ(view->returnNote()->text(), row.returnNote);
        // The grammar row shows only when both paste and clean are on. Only the defaults row has
        // both; "reply off" has clean off and "paste off" has paste off.
        EXPECT_EQ(!view->fixGrammarRow()->isHidden(), row.grammarShown);
        // Recording needs both reply and saveConversation. "paste off" has both and shows
        // recordOff for record=false, while "reply off" and "both off" show recordNeedsSave.
        EXPECT_EQ(toggle("norvel.agent.recordConversations")->isEnabled(), row.reply && row.saveConversation);
        EXPECT_EQ(toggle("norvel.agent.recordConversations")->isChecked(), row.record);
        EXPECT_EQ(view->recordingNote()->text(), row.recordNote);
        EXPECT_EQ(view->wordsModePicker()->currentIndex(), row.modeIndex);
        EXPECT_EQ(view->wordsModeNote()->text(), row.modeNote);
    }
    // These two notes are checked once, after the last row.
    EXPECT_EQ(view->coachSwitchesNote()->text(), QStringLiteral("Yanıt üretilmediği için bu üçü çalışmaz."));
    EXPECT_EQ(view->cleanNote()->text(), QStringLiteral("Yapıştırma kapalıyken temizlenecek bir metin yok."));
}

TEST_F(SettingsViewTest, WordModeNoteNamesTheWebSite)
{
    // The word-mode note must build its settings link from this base plus /settings.
    test::ScopedEnv web("NORVEL_WEB_BASE", QByteArray("https://web.example"));
    makeController();
    SettingsView *view = open();
    bool found = false;
    // The note has no accessor of its own, so all notes are searched for its exact text.
    for (SettingsNote *note : view->findChildren<SettingsNote *>())
        found = found
                || note->text()
                       == QStringLiteral("Bu ayar hesabına bağlı ve https://web.example/settings üzerinden de "
                                         "değiştirilebilir. Burada bir seçim yaptıysan bu cihazda senin seçimin "
                                         "geçerli kalır.");
    EXPECT_TRUE(found);
}

TEST_F(SettingsViewTest, ShowingAgainReusesTheWindowAndClosingLetsItGo)
{
    makeController();
    SettingsView *first = open();
    QWidget *window = controller->window();
    EXPECT_EQ(pulls, 1);
    // The first show sizes the window to the controller's fixed width and height and makes one
    // pull.
    EXPECT_EQ(window->size(), QSize(SettingsWindowController::windowWidth, SettingsWindowController::windowHeight));

    controller->show();
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->view(), first);
    // Showing again returns the same window and view and does not pull.
    EXPECT_EQ(pulls, 1);

    // "Kapat" and the title bar's close button end the same way.
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton);
        if (byButton)
            controller->view()->closeButton()->click();
        else
            controller->window()->close();
        // Both ways of closing release the window; reopening then builds a new one and pulls, so
        // two rounds bring the count from 1 to 3.
        ASSERT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
        open();
        ASSERT_NE(controller->window(), nullptr);
    }
    EXPECT_EQ(pulls, 3);
}

TEST_F(SettingsViewTest, KeySeededByThePullShowsInTheOpenWindow)
{
    FakeWebService web;
    ASSERT_TRUE(web.listen());
    test::ScopedEnv api("NORVEL_API_BASE", web.origin().toUtf8());
    // The server answer carries agent_speak_reply false, which differs from the local default, so
    // its arrival is visible in the open window.
    web.route("GET", QStringLiteral("/api/v1/me/settings"),
              FakeWebService::Answer::json(200, R"({"word_generation":"none","agent_generate_reply":true,
                  "agent_speak_reply":false,"agent_save_words":true,"agent_save_conversation":true,
                  "agent_record_audio":true})"));
    // A fresh session provides the bearer token, and the pull is left real so it reaches the fake
    // server.
    makeController(Session::Fresh, false);
    SettingsView *view = open();
    SettingsToggle *speak = view->toggleFor(QStringLiteral("norvel.agent.speakReply"));
    // Until the answer arrives, the switch shows the local default.
    EXPECT_TRUE(speak->isChecked());

    ASSERT_TRUE(test::waitUntil([&] { return !speak->isChecked(); }));
    EXPECT_EQ(web.requestCount(), 1);
    EXPECT_EQ(web.lastRequest().header("Authorization"), QByteArray("Bearer id-token"));
    // word_generation "none" selects the manual item.
    EXPECT_EQ(view->wordsModePicker()->currentText(), QStringLiteral("Hiçbir şey üretme (manuel)"));

    // Signed out, a new window pulls nothing.
    controller->window()->close();
    ASSERT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
    // Once signed out, opening the window must send no request; spin gives any stray request 100
    // ms to arrive before the count is checked.
    appState->authManager()->signOut();
    open();
    test::spin(100);
    EXPECT_EQ(web.requestCount(), 1);
}

TEST_F(SettingsViewTest, LaunchAtLoginFollowsWhatTheLoginItemSays)
{
    using Status = LoginItemManager::Status;
    const struct
    {
        const char *name;
        bool initial;
        // Stands in for the login-item call; a row either reports a status or throws MessageError
        // to fail.
        std::function<Status(bool)> setter;
        bool shownAfter;
        QString note; // empty: hidden
    } table[] = {
        {"enabled", false, [](bool) { return Status::enabled; }, true, {}},
        {"disabled", true, [](bool) { return Status::notRegistered; }, false, {}},
        {"needs approval", false, [](bool) { return Status::requiresApproval; }, false,
         QStringLiteral("Masaüstünün ayarlarındaki başlangıç uygulamalarından onay gerekebilir.")},
        {"fails", false, [](bool) -> Status { throw MessageError(QStringLiteral("disk dolu")); }, false,
         QStringLiteral("Değiştirilemedi: disk dolu")},
        {"fails to turn off", true, [](bool) -> Status { throw MessageError(QStringLiteral("salt okunur")); }, true,
         QStringLiteral("Değiştirilemedi: salt okunur")},
    };
    makeController();
    SettingsView *view = open();
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // setChecked sets the starting state without acting on it; only the click calls the
        // setter.
        view->launchAtLoginToggle()->setChecked(row.initial);
        view->setLoginItemEnabled = row.setter;
        view->launchAtLoginToggle()->click();
        // The switch follows the reported status, not the click. requiresApproval leaves it off
        // with a note, and a thrown error keeps the earlier state: "fails to turn off" stays on.
        EXPECT_EQ(view->launchAtLoginToggle()->isChecked(), row.shownAfter);
        EXPECT_EQ(view->launchAtLoginNote()->isHidden(), row.note.isEmpty());
        if (!row.note.isEmpty()) {
            EXPECT_EQ(view->launchAtLoginNote()->text(), row.note);
        }
    }
}

TEST_F(SettingsViewTest, LaunchAtLoginWritesTheAutostartEntry)
{
    makeController();
    SettingsView *view = open();
    EXPECT_FALSE(view->launchAtLoginToggle()->isChecked());
    view->launchAtLoginToggle()->click();
    EXPECT_TRUE(view->launchAtLoginToggle()->isChecked());
    // The real login-item path runs here: the first click creates the autostart entry and the
    // second removes it.
    EXPECT_TRUE(QFile::exists(LoginItemManager::entryPath()));
    view->launchAtLoginToggle()->click();
    EXPECT_FALSE(QFile::exists(LoginItemManager::entryPath()));
}

TEST_F(SettingsViewTest, UpdateControlsStayOffWithoutAnUpdater)
{
    makeController();
    SettingsView *view = open();
    EXPECT_FALSE(view->checkNowButton()->isEnabled());
    EXPECT_FALSE(view->autoUpdateToggle()->isEnabled());
    EXPECT_FALSE(view->autoUpdateToggle()->isChecked());
    // Updates come through the package manager: no check is promised.
    EXPECT_EQ(view->updatesNote()->text(), QStringLiteral("Güncellemeler paket yöneticisiyle gelir: yeni sürümü "
                                                          "sisteminin güncelleme aracı kurar."));

    // An updater that can check enables them.
    UpdateController::shared().setCanCheckForUpdates(true);
    EXPECT_TRUE(view->checkNowButton()->isEnabled());
    EXPECT_TRUE(view->autoUpdateToggle()->isEnabled());
    EXPECT_EQ(view->updatesNote()->text(), QStringLiteral("Yeni sürüm bulunduğunda haber verilir; kurulumu sen "
                                                          "onaylarsın. Günde bir kez denetlenir."));
    int checks = 0;
    // The check button is expected to ask the controller to check, by emitting checkRequested
    // exactly once.
    QObject::connect(&UpdateController::shared(), &UpdateController::checkRequested, [&] { ++checks; });
    view->checkNowButton()->click();
    EXPECT_EQ(checks, 1);
    view->autoUpdateToggle()->click();
    EXPECT_TRUE(UpdateController::shared().automaticallyChecksForUpdates());
    UpdateController::shared().setCanCheckForUpdates(false);
}

// This desktop keeps no per-program permission records: the wipe promises
// to remove data only.
TEST_F(SettingsViewTest, WipeTextsPromiseOnlyWhatTheWipeDoes)
{
    makeController();
    SettingsView *view = open();
    EXPECT_EQ(view->wipeButton()->text(), QStringLiteral("Verileri temizle"));
    QStringList notes;
    for (SettingsNote *note : view->findChildren<SettingsNote *>())
        notes << note->text();
    const QString wipeNote = QStringLiteral(
        "Tüm yerel veriyi (konuşma modeli ~1.5GB, tercihler, oturum, anahtarlar) siler. Mikrofon ve erişilebilirlik "
        "ayarları masaüstünündür; onlara dokunulmaz. Linux'ta paket kaldırılınca bu veriler kendiliğinden "
        "temizlenmez — uygulamayı kaldırmadan ÖNCE bunu çalıştır, sonra uygulamayı paket yöneticisiyle kaldır.");
    EXPECT_TRUE(notes.contains(wipeNote)) << notes.join(QLatin1Char('\n')).toStdString();
    view->wipeButton()->click();
    // The confirmation is found by its object name among the view's children.
    auto *box = view->findChild<QMessageBox *>(QStringLiteral("wipeConfirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Tüm yerel veri silinecek. Devam edilsin mi?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Konuşma modeli, tercihler, oturum ve anahtarlar kaldırılır. "
                                                     "Geri alınamaz. Sonra uygulamayı paket yöneticisiyle "
                                                     "kaldırabilirsin."));
    // Rejected, so the test wipes nothing.
    box->reject();
}

TEST(AppVersionDisplay, AbsentPartsReadAsDash)
{
    // Version and build are joined as "version (build)", and each empty part becomes a dash.
    EXPECT_EQ(appVersionDisplay(QStringLiteral("1.4.2"), QStringLiteral("57")), QStringLiteral("1.4.2 (57)"));
    EXPECT_EQ(appVersionDisplay(QString(), QString()), QStringLiteral("— (—)"));
}

TEST_F(SettingsViewTest, PopoverPreferencesRowOpensTheOneWindow)
{
    // The delegate owns its own settings controller, so its pull is counted separately from the
    // fixture's controller.
    AppDelegate delegate(makeAppState());
    SettingsWindowController *settings = delegate.settingsWindow();
    int delegatePulls = 0;
    settings->pullSettings = [&] { ++delegatePulls; };
    // The second pass opens the popover and clicks the row again; it must reuse the same window,
    // so the pull count stays at 1.
    for (int i = 0; i < 2; ++i) {
        delegate.toggleMenubarPopover();
        delegate.menuBarPopover()->content()->settingsItem()->click();
        // Choosing the row hides the popover before the preferences window shows.
        EXPECT_FALSE(delegate.menuBarPopover()->isVisible());
        ASSERT_NE(settings->window(), nullptr);
        EXPECT_TRUE(settings->window()->isVisible());
    }
    EXPECT_EQ(delegate.settingsWindow(), settings);
    EXPECT_EQ(delegatePulls, 1);
}
