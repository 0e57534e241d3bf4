/*
 * Tests for the coach panel's ready stage. The fixture arranges a ready state and builds the view,
 * and each test then changes the shared agent state and reads the widgets back. Most checks rely
 * on the view following state changes on its own; refresh() is called only after the controller's
 * hotkey store is replaced. The tests cover the status dot, label, hint and microphone icon, the
 * shortcuts, the composer and where keyboard focus goes, the voice picker's mapping onto two
 * stored fields, the speed slider, the sample play button, and which optional items appear and in
 * what order.
 */
#include "CoachPanelFixture.h"

#include "coachui/CappedTextBox.h"
#include "coachui/CoachPanelStyle.h"
#include "coachui/LineLimitedLabel.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "support/TestUtil.h"
#include "voice/LocalSpeaker.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

using namespace norvel;
using namespace norvel::test;

namespace {

using Stage = AgentState::OnboardingStage;

// Every test here starts from a view already on the ready stage.
class ReadyStageTest : public CoachPanelFixture
{
protected:
    // The stage is asserted in setup, so a test never runs against another stage.
    void SetUp() override
    {
        CoachPanelFixture::SetUp();
        // Arranges the ready state before the view is built, so the first layout is already the
        // ready stage.
        arrangeReady();
        makeView();
        ASSERT_EQ(view->shownStage(), Stage::ready);
    }

    // Lists every picker row, section headers included, in order.
    QStringList pickerTexts() const
    {
        QStringList out;
        for (int i = 0; i < view->voicePicker()->count(); ++i)
            out << view->voicePicker()->itemText(i);
        return out;
    }
    // Returns -1 when no row has exactly this text.
    int pickerIndexOf(const QString &text) const { return view->voicePicker()->findText(text); }
    // Chooses a row the way a user would. It fails the test if the text is not in the picker.
    void pick(const QString &text)
    {
        const int index = pickerIndexOf(text);
        ASSERT_GE(index, 0) << text.toStdString();
        // setCurrentIndex on its own does not emit activated, which Qt emits only for user
        // choices, so the signal is emitted by hand to reach the view's handler.
        view->voicePicker()->setCurrentIndex(index);
        // The view is expected to store the choice from this signal.
        Q_EMIT view->voicePicker()->activated(index);
    }
};

// Each row sets the processing flag and the microphone state. It then checks the dot colour, that
// the dot is really painted in that colour, the label, the hint and the microphone icon.
TEST_F(ReadyStageTest, StatusHintAndMicrophoneFollowTheCoach)
{
    // The system's red and orange; idle, the panel's secondary text colour.
    const QColor orange(0xFF, 0x95, 0x00), red(0xFF, 0x3B, 0x30);
    // The idle colour comes from the panel style, so it follows the panel background rather than a
    // fixed value.
    const QColor secondary = CoachPanelStyle::secondary(CoachPanelStyle::panelBackground());
    const struct
    {
        bool processing;
        MicState mic;
        QColor dot;
        QString label;
        QString hint; // empty: no hint line
        QString micIcon;
    } table[] = {
        {false, MicState::idle, secondary, QStringLiteral("Norvel hazır"),
         QStringLiteral("Bas-konuş (aç/kapa): Alt+Super+K"), QStringLiteral("mic")},
        {false, MicState::listening, red, QStringLiteral("Dinliyor..."), QStringLiteral("Bitir + gönder: Alt+Super+K"),
         QStringLiteral("mic.fill")},
        {false, MicState::processing, orange, QStringLiteral("İşleniyor..."), QString(), QStringLiteral("mic")},
        {true, MicState::idle, orange, QStringLiteral("Düşünüyor..."), QStringLiteral("Bas-konuş (aç/kapa): Alt+Super+K"),
         QStringLiteral("mic")},
    };
    // Checks that the idle colour can be told apart from the two busy colours, or the table could
    // not tell the rows apart.
    EXPECT_NE(secondary, orange);
    EXPECT_NE(secondary, red);
    for (const auto &row : table) {
        SCOPED_TRACE(row.label.toStdString());
        // The processing flag is set before the microphone state, and the two combine: processing
        // with an idle microphone gives "Düşünüyor..." in orange.
        state().setIsProcessing(row.processing);
        state().setMicState(row.mic);
        // The colour the view reports is checked first, and then the painted result.
        EXPECT_EQ(view->dotColor(), row.dot);
        // And the dot is painted in it.
        QWidget *dot = view->statusDot();
        ASSERT_NE(dot, nullptr);
        // Renders the dot widget into an image, so the test checks the actual painting.
        const QImage painted = dot->grab().toImage();
        // Only the centre pixel is compared, through rgb(), which ignores alpha, so antialiased
        // edges and transparency do not matter.
        EXPECT_EQ(painted.pixelColor(painted.width() / 2, painted.height() / 2).rgb(), row.dot.rgb());
        EXPECT_EQ(view->statusText()->text(), row.label);
        // An empty hint in the table means the hint line is hidden. This happens while speech is
        // being processed.
        EXPECT_EQ(view->hintLine()->isHidden(), row.hint.isEmpty());
        if (!row.hint.isEmpty()) {
            EXPECT_EQ(view->hintLine()->text(), row.hint);
        }
        EXPECT_EQ(view->micButtonIcon(), row.micIcon);
    }

}

// The chip and the hint show the shortcuts held in the hotkey store. Without a store they fall
// back to the built-in defaults.
TEST_F(ReadyStageTest, ShortcutsFollowTheStoreOrFallBackToTheDefaults)
{
    EXPECT_EQ(view->shortcutChip()->text(), QStringLiteral("Alt+Super+A"));
    // The expected text below is how the view renders these stored values.
    hotkeys->updateAgentPopover(HotkeyConfig{0, 0x1000 | 0x200, QStringLiteral("C")});
    hotkeys->updateAgentPushToTalk(HotkeyConfig{0, 0x1000, QStringLiteral("Space")});
    EXPECT_EQ(view->shortcutChip()->text(), QStringLiteral("Ctrl+Shift+C"));
    EXPECT_EQ(view->hintLine()->text(), QStringLiteral("Bas-konuş (aç/kapa): Ctrl+Space"));

    // With no hotkey store the view has no change signal to follow, so refresh() is called by
    // hand.
    controller->setHotkeySettings(nullptr);
    // With nothing stored, both shortcuts show their defaults.
    view->refresh();
    EXPECT_EQ(view->shortcutChip()->text(), QStringLiteral("Alt+Super+A"));
    EXPECT_EQ(view->pushToTalkDisplay(), QStringLiteral("Alt+Super+K"));

    // A shortcut that does not work says so in the shortcut line instead.
    const QString warning = QStringLiteral("Alt+Super+K çalışmıyor: başka bir program kullanıyor.");
    // A warning replaces the push-to-talk hint and makes the line visible.
    controller->state()->setShortcutWarning(warning);
    EXPECT_EQ(view->hintLine()->text(), warning);
    EXPECT_FALSE(view->hintLine()->isHidden());
    // Clearing the warning brings back the normal hint.
    controller->state()->setShortcutWarning(std::nullopt);
    EXPECT_EQ(view->hintLine()->text(), QStringLiteral("Bas-konuş (aç/kapa): Alt+Super+K"));
}

// Every row has microphone permission. Only the processing flag and the typed text change.
TEST_F(ReadyStageTest, ComposerControlsAreEnabledOnlyWhenTheyCanAct)
{
    const struct
    {
        bool processing;
        MicPermission mic;
        QString text;
        bool micEnabled, fieldEnabled, sendEnabled;
    } table[] = {
        {false, MicPermission::granted, QStringLiteral("hello"), true, true, true},
        {false, MicPermission::granted, QString(), true, true, false},
        {false, MicPermission::granted, QStringLiteral(" \n\t "), true, true, false},
        {true, MicPermission::granted, QStringLiteral("hello"), false, false, false},
    };
    // The trace puts the text, the processing flag and the permission's number into a failure
    // message.
    for (const auto &row : table) {
        SCOPED_TRACE(row.text.toStdString() + (row.processing ? " processing" : "") + std::to_string(int(row.mic)));
        state().setIsProcessing(row.processing);
        state().setMicPermission(row.mic);
        // The composer text is set through the state, and the field is expected to show it.
        state().setComposerText(row.text);
        EXPECT_EQ(view->micButton()->isEnabled(), row.micEnabled);
        EXPECT_EQ(view->composerField()->isEnabled(), row.fieldEnabled);
        // Send is enabled only for text that is not just whitespace. " \n\t " counts as blank.
        EXPECT_EQ(view->sendButton()->isEnabled(), row.sendEnabled);
        EXPECT_EQ(view->composerField()->text(), row.text);
    }
}

// Typing writes into the state as it happens. Return and the send button both hand the text to the
// coach, which clears it.
TEST_F(ReadyStageTest, ComposerSubmitsTypedTextToTheCoach)
{
    QLineEdit *field = view->composerField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Veya yaz..."));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("How are you?"));
    EXPECT_EQ(state().composerText(), QStringLiteral("How are you?"));
    EXPECT_TRUE(view->sendButton()->isEnabled());

    // Return hands the text to the coach, which empties the composer; the
    // field and the send button follow.
    QTest::keyClick(field, Qt::Key_Return);
    // Cleared at once, before settle(): the composer is emptied as the text is handed over.
    EXPECT_EQ(state().composerText(), QString());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    settle();

    // The send button does the same.
    QTest::keyClicks(field, QStringLiteral("  Second message "));
    // Send works like Return even with spaces around the text.
    view->sendButton()->click();
    EXPECT_EQ(state().composerText(), QString());
    settle();

    // Return in a blank field still reaches the coach, which ignores blank text.
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    // Return is not blocked by the disabled send button; the coach receives the blank text.
    QTest::keyClick(field, Qt::Key_Return);
    // The coach ignores blank text, so it does not clear the composer.
    EXPECT_EQ(state().composerText(), QStringLiteral("  "));

    // Submitting text does not appear in calls. Only the microphone click is recorded.
    view->micButton()->click();
    // The list holds only this one call.
    EXPECT_EQ(calls, QStringList{QStringLiteral("toggleMic")});
}

// The composer is disabled while the coach answers. The keyboard comes back
// to it afterwards, so the next message is typed where it belongs rather
// than into the voice picker, whose type-ahead would pick another voice.
TEST_F(ReadyStageTest, TheComposerGetsTheKeyboardBackAfterTheAnswer)
{
    // Activates the window, because focusWidget() is only checked once the window is active.
    view->activateWindow();
    // Waits until the window system reports the window active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QLineEdit *field = view->composerField();
    field->setFocus();
    settle();
    ASSERT_TRUE(field->hasFocus());
    // Remembers the voice, so the test can check that the typing below does not change it.
    const int voice = view->voicePicker()->currentIndex();

    // Disables the composer while the coach answers, then enables it again.
    state().setIsProcessing(true);
    settle();
    state().setIsProcessing(false);
    settle();
    // Focus returns to the field once processing ends.
    EXPECT_EQ(QApplication::focusWidget(), field);

    // The first letter of another voice, typed where the keyboard is.
    QString letter = QStringLiteral("x");
    // Picks a letter that would select a different voice if the picker had the keyboard. "x" is
    // used when no other entry is found.
    for (const QString &name : pickerTexts())
        if (!name.isEmpty() && name != view->voicePicker()->currentText()) {
            letter = name.left(1);
            break;
        }
    // Types into whatever has focus, or into the view if nothing does, like a real keystroke.
    QWidget *typedInto = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
    QTest::keyClicks(typedInto, letter);
    settle();
    // The letter ends up in the composer.
    EXPECT_EQ(state().composerText(), letter);
    // The voice has not changed.
    EXPECT_EQ(view->voicePicker()->currentIndex(), voice);

    // A user who moves on to another control meanwhile keeps it.
    field->setFocus();
    // This time focus moves on while the composer is disabled.
    state().setIsProcessing(true);
    settle();
    // The user moves to the picker during processing.
    view->voicePicker()->setFocus();
    settle();
    state().setIsProcessing(false);
    settle();
    // The picker keeps focus: focus is only returned to the composer if nothing else took it.
    EXPECT_EQ(QApplication::focusWidget(), view->voicePicker());
}

// The picker's value is written into two stored fields: the on-device voice (ttsVoice) and the
// system voice (voiceIdentifier).
TEST_F(ReadyStageTest, VoicePickerReadsAndWritesTheTwoStoredFields)
{
    auto &prefs = platform::Preferences::standard();
    // The stored on-device voice (Aiden at first) cannot speak while its model
    // is not there: only the system voices are offered, and the one that
    // speaks instead (the first, stored at first start) is marked.
    EXPECT_EQ(view->voiceSelection(), QStringLiteral("ai:aiden"));
    // The first row is a section header, followed by the system voices.
    EXPECT_EQ(pickerTexts(), (QStringList{QStringLiteral("Sistem sesleri"), QStringLiteral("Daniel (Default, GB)"),
                                          QStringLiteral("Samantha (Default, US)")}));
    EXPECT_EQ(view->voicePicker()->currentText(), QStringLiteral("Daniel (Default, GB)"));

    // Once the on-device voice is ready its section is offered and the stored
    // voice marked.
    test::await(controller->localSpeaker()->preload());
    ASSERT_TRUE(controller->localSpeaker()->isReady());
    // The on-device section comes first, and the stored voice is marked in it.
    state().setTtsVoice(QStringLiteral("ryan"));
    EXPECT_EQ(pickerTexts().mid(0, 5),
              (QStringList{QStringLiteral("Norvel AI Sesleri"), QStringLiteral("Aiden — sıcak Amerikan (erkek)"),
                           QStringLiteral("Ryan — dinamik (erkek)"), QStringLiteral("Serena — sıcak, yumuşak (kadın)"),
                           QStringLiteral("Vivian — parlak (kadın)")}));
    EXPECT_EQ(view->voicePicker()->currentText(), QStringLiteral("Ryan — dinamik (erkek)"));

    // A system voice: the on-device voice is cleared (stored as "").
    pick(QStringLiteral("Samantha (Default, US)"));
    // Choosing a system voice clears the on-device field and sets the identifier.
    EXPECT_EQ(state().ttsVoice(), std::nullopt);
    EXPECT_EQ(state().voiceIdentifier(), QStringLiteral("en-us-samantha"));
    // The cleared field is stored as an empty string, not removed.
    EXPECT_EQ(prefs.stringValue(QStringLiteral("norvel.agent.ttsVoice")), QString());
    EXPECT_EQ(prefs.stringValue(QStringLiteral("norvel.agent.voiceIdentifier")), QStringLiteral("en-us-samantha"));

    // While the voice model downloads its section is offered, marked as such.
    state().setTtsStatus(QStringLiteral("Ses modeli indiriliyor… (2/2)"));
    // The downloading status changes only the header text. The chosen system voice stays marked.
    EXPECT_EQ(pickerTexts().first(), QStringLiteral("Norvel AI Sesleri (indiriliyor…)"));
    EXPECT_EQ(view->voicePicker()->currentText(), QStringLiteral("Samantha (Default, US)"));
    // On-device voices can be chosen during a download. Doing so sets ttsVoice and leaves the
    // system identifier as it was.
    pick(QStringLiteral("Serena — sıcak, yumuşak (kadın)"));
    EXPECT_EQ(state().ttsVoice(), QStringLiteral("serena"));
    EXPECT_EQ(state().voiceIdentifier(), QStringLiteral("en-us-samantha"));
    EXPECT_EQ(view->voiceSelection(), QStringLiteral("ai:serena"));

    // Section headers cannot be chosen.
    const auto *model = static_cast<QStandardItemModel *>(view->voicePicker()->model());
    // Row 0 is the section header. It is disabled, so it cannot be chosen.
    EXPECT_FALSE(model->item(0)->isEnabled());

    // Both fields empty: "sys:", and no row is marked.
    state().setTtsVoice(std::nullopt);
    // Both fields cleared give the value "sys:" with nothing after the prefix.
    state().setVoiceIdentifier(std::nullopt);
    EXPECT_EQ(view->voiceSelection(), QStringLiteral("sys:"));
    // No row matches the empty value, so the picker shows no selection.
    EXPECT_EQ(view->voicePicker()->currentIndex(), -1);

    // A value without a prefix is a system voice minus its first four characters.
    view->setVoiceSelection(QStringLiteral("xxxxen-gb-daniel"));
    EXPECT_EQ(state().ttsVoice(), std::nullopt);
    EXPECT_EQ(state().voiceIdentifier(), QStringLiteral("en-gb-daniel"));
    // "sys:" with nothing after it clears the identifier.
    view->setVoiceSelection(QStringLiteral("sys:"));
    EXPECT_EQ(state().voiceIdentifier(), std::nullopt);
    // A cleared identifier is removed from the stored preferences, unlike the on-device field,
    // which is stored as an empty string.
    EXPECT_FALSE(prefs.contains(QStringLiteral("norvel.agent.voiceIdentifier")));
}

// The label shows twice the stored rate: 0.25 is "0.5x" and 0.75 is "1.5x".
TEST_F(ReadyStageTest, SpeedSliderAndLabel)
{
    const struct
    {
        float rate;
        const char *label;
    } table[] = {{0.25f, "0.5x"}, {0.5f, "1.0x"}, {0.75f, "1.5x"}};
    // Setting the rate through the state updates the label.
    for (const auto &row : table) {
        state().setSpeechRate(row.rate);
        EXPECT_EQ(view->speedLabel()->text(), QString::fromLatin1(row.label));
    }
    // The slider's minimum gives a rate of 0.25.
    view->speedSlider()->setValue(view->speedSlider()->minimum());
    EXPECT_FLOAT_EQ(state().speechRate(), 0.25f);
    // The midpoint of the slider gives 0.5, which the label shows as "1.0x".
    view->speedSlider()->setValue((view->speedSlider()->minimum() + view->speedSlider()->maximum()) / 2);
    EXPECT_FLOAT_EQ(state().speechRate(), 0.5f);
    EXPECT_EQ(view->speedLabel()->text(), QStringLiteral("1.0x"));
    // The slider's rate is also stored in the preferences. A missing key reads as 0, which would
    // fail the check.
    EXPECT_FLOAT_EQ(float(platform::Preferences::standard().doubleValue(QStringLiteral("norvel.agent.speechRate")).value_or(0)),
                    0.5f);
}

// The button stays enabled whatever the microphone is doing, but it only speaks while the
// microphone is idle.
TEST_F(ReadyStageTest, PlayButtonSpeaksTheSampleOnlyWhileTheMicrophoneRests)
{
    const QString sample = QStringLiteral("Hi! I'm your English coach. Let's practice together.");
    EXPECT_EQ(view->playButton()->toolTip(), QStringLiteral("Seçili sesi örnek cümleyle dinle"));
    // While the microphone is listening or processing, a click does nothing.
    for (MicState mic : {MicState::listening, MicState::processing}) {
        state().setMicState(mic);
        EXPECT_TRUE(view->playButton()->isEnabled());
        view->playButton()->click();
        settle();
        // The microphone state's number goes into a failure message.
        EXPECT_FALSE(state().hudPhase().isSpeaking()) << int(mic);
    }
    // Once the microphone is idle, the same click speaks the sample sentence.
    state().setMicState(MicState::idle);
    view->playButton()->click();
    settle();
    // The HUD reports speaking, with the sample sentence as its text.
    EXPECT_TRUE(state().hudPhase().isSpeaking(sample));
}

// Optional items appear only when they have something to show. They take fixed places between the
// base items, and the list returns to the base once they are cleared.
TEST_F(ReadyStageTest, ItemsAppearInOrderOnlyWhenTheyHaveSomethingToShow)
{
    state().setTtsVoice(std::nullopt);
    // With no on-device voice chosen, no voice progress or other optional item is showing.
    const QList<QWidget *> base = view->visibleReadyItems();
    // Status, hint, model, composer, voice, speed.
    ASSERT_EQ(base.size(), 6);
    // The model row comes third, right after the status and hint.
    EXPECT_EQ(base[2], view->modelRow());

    // Sets the transcript, reply, voice download status and progress, and an error, which brings
    // the list from 6 to 10 items.
    state().setLiveTranscript(QStringLiteral("how are you"));
    state().setLastReply(QStringLiteral("I'm fine, thanks!"));
    state().setTtsStatus(QStringLiteral("Ses modeli indiriliyor… (2/2)"));
    state().setTtsProgress(0.25);
    state().setErrorMessage(QStringLiteral("Model silinemedi: izin yok"));
    const QList<QWidget *> all = view->visibleReadyItems();
    // The transcript and reply go after the model row. The voice progress goes right after the
    // composer, and the error goes last.
    ASSERT_EQ(all.size(), 10);
    EXPECT_EQ(all[3], view->transcriptBox());
    EXPECT_EQ(all[4], view->replyBox());
    EXPECT_EQ(all[6], view->voiceProgress());
    EXPECT_EQ(all[9], view->errorLine());
    // A progress of 0.25 is shown as "25%".
    EXPECT_EQ(view->voiceProgress()->percentLabel()->text(), QStringLiteral("25%"));
    EXPECT_TRUE(view->voiceProgress()->noteLabel()->isHidden());
    EXPECT_EQ(view->transcriptBox()->text(), QStringLiteral("how are you"));
    EXPECT_EQ(view->replyBox()->text(), QStringLiteral("I'm fine, thanks!"));

    // A long reply scrolls inside its capped box; a long error is cut to 3 lines.
    QString longText;
    // Eighty copies of the sentence make a text long enough to pass any of the caps.
    for (int i = 0; i < 80; ++i)
        longText += QStringLiteral("This is a long reply from the coach. ");
    state().setLastReply(longText);
    state().setErrorMessage(longText);
    settle();
    // The reply box is capped at 150 points and scrolls inside that height.
    EXPECT_LE(view->replyBox()->height(), 150);
    EXPECT_EQ(view->replyBox()->heightForWidth(296), 150);
    LineLimitedLabel *error = view->errorLine();
    // Checks that the error really needs more than 3 lines at its width, so the cap below is put
    // to the test.
    EXPECT_GT(error->lineCount(error->width()), 3);
    // Whatever the text, the error line is never taller than 3 line spacings.
    EXPECT_EQ(error->heightForWidth(error->width()), 3 * error->fontMetrics().lineSpacing());

    // Empty text and nullopt both count as nothing to show.
    state().setLiveTranscript(QString());
    state().setLastReply(QString());
    state().setErrorMessage(std::nullopt);
    state().setTtsStatus(std::nullopt);
    // The same widgets as before, in the same order.
    EXPECT_EQ(view->visibleReadyItems(), base);
}

} // namespace

// LineLimitedLabel counts the newlines inside the message as line breaks and caps its height at
// the line limit given to it.
TEST(ErrorLine, BreaksWhereTheMessageDoes)
{
    // A service's answer quoted in the message may run over several lines.
    LineLimitedLabel error(3);
    // One newline: two lines at 296 points.
    error.setText(QStringLiteral("Agent yanıt veremedi: HTTP 502:\nBad Gateway"));
    // Both lines fit in 296 points, so only the newline breaks the text.
    EXPECT_EQ(error.lineCount(296), 2);
    error.setText(QStringLiteral("HTTP 500:\n{\n  \"error\": \"upstream\"\n}"));
    // Three newlines give four lines.
    EXPECT_EQ(error.lineCount(296), 4);
    // Four lines over a limit of 3: the height stops at 3 line spacings.
    EXPECT_EQ(error.heightForWidth(296), 3 * error.fontMetrics().lineSpacing());
}
