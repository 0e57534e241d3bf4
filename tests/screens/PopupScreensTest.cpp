#include "platform/ScreenGeometry.h"
#include "shell/HotkeySettings.h"
#include "translate/ChipButton.h"
#include "translate/ChipSelection.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"
#include "translate/GradientButton.h"
#include "translate/PopupStyle.h"
#include "translate/PopupView.h"
#include "translate/SelectableText.h"
#include "translate/SpeakerButton.h"
#include "translate/TextButton.h"
#include "ui/NorvelTheme.h"

#include "Screens.h"
#include "translate/PopupFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace norvel;
using namespace norvel::test;

namespace {

// The lowest contrast of any text the popup shows: its labels as rendered,
// plus the texts it paints itself (pane texts, chips and buttons) against
// the colours they are painted on.
double lowestTextContrast(QWidget *root, QString *worst)
{
    double lowest = lowestLabelContrast(root, worst);
    auto consider = [&](double ratio, const QString &what) {
        if (ratio < lowest) {
            lowest = ratio;
            *worst = what;
        }
    };
    for (auto *text : root->findChildren<SelectableText *>())
        if (text->isVisibleTo(root))
            consider(contrastRatio(text->textColor(), NorvelTheme::bgSoft()), text->text().left(30));
    for (auto *chip : root->findChildren<ChipButton *>()) {
        if (!chip->isVisibleTo(root))
            continue;
        if (chip->selected())
            for (const QColor &stop : {PopupStyle::textGradientStart(), PopupStyle::textGradientEnd()})
                consider(contrastRatio(chip->labelColor(), stop), chip->label());
        else
            consider(contrastRatio(chip->labelColor(), NorvelTheme::bg()), chip->label());
    }
    for (auto *button : root->findChildren<TextButton *>())
        if (button->isVisibleTo(root))
            consider(contrastRatio(button->textColor(), NorvelTheme::bg()), button->text());
    for (auto *button : root->findChildren<GradientButton *>()) {
        if (!button->isVisibleTo(root) || button->busy())
            continue;
        if (button->isEnabled())
            for (const QColor &stop : {PopupStyle::textGradientStart(), PopupStyle::textGradientEnd()})
                consider(contrastRatio(button->labelColor(), stop), button->text());
        else
            consider(contrastRatio(button->labelColor(), NorvelTheme::bgSoft()), button->text());
    }
    return lowest;
}

// The states are a table of set-up steps, so the fixture is open to them.
class PopupScreensTest : public PopupFixture
{
public:
    using PopupFixture::appState;
    using PopupFixture::showSelection;

    struct State
    {
        const char *name;
        bool signedIn;
        std::function<void(PopupScreensTest &)> setUp;
    };

    void picture(const State &state, const char *suffix = "")
    {
        SCOPED_TRACE(state.name);
        makeAppState(state.signedIn);
        HotkeySettings hotkeys(nullptr);
        PopupView view(appState.get(), [] {}, &hotkeys, speech.get());
        view.setAttribute(Qt::WA_DontShowOnScreen, false);
        state.setUp(*this);
        if (pick)
            pick(view);
        pick = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window hosting the popup takes its preferred size; that size
        // always fits the screen, the scrolling part taking up the rest.
        view.show();
        QCoreApplication::processEvents(); // polished: fonts and styles are final
        const int preferred = view.heightForWidth(view.width());
        EXPECT_LE(preferred, QGuiApplication::primaryScreen()->availableGeometry().height());
        view.setFixedHeight(preferred);
        const QString path = saveScreen(&view, QString::fromLatin1(state.name) + QString::fromLatin1(suffix));
        EXPECT_FALSE(QImage(path).isNull());
        QString worst;
        EXPECT_GE(lowestTextContrast(&view, &worst), 4.5) << worst.toStdString();
        view.close();
    }

    // Run on the shown view before its picture is taken (chip choices, speakers).
    std::function<void(PopupView &)> pick;
};

QStringList someChips()
{
    return {QStringLiteral("quick"), QStringLiteral("brown fox"), QStringLiteral("jumps over"),
            QStringLiteral("lazy"), QStringLiteral("dog"), QStringLiteral("out-of-date")};
}

const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog.");
const QString turkish = QStringLiteral("Hızlı kahverengi tilki tembel köpeğin üzerinden atlar.");

const std::vector<PopupScreensTest::State> &states()
{
    static const std::vector<PopupScreensTest::State> list = {
        {"popup-empty", true, [](auto &) {}},
        {"popup-signed-out", false, [](auto &) {}},
        {"popup-accessibility-denied", true,
         [](auto &t) { t.appState->setSelectionError(SelectionFailure::accessibilityDenied); }},
        {"popup-selection-empty", true, [](auto &t) { t.appState->setSelectionError(SelectionFailure::empty); }},
        {"popup-english-loading", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), std::nullopt);
             t.appState->setTranslationLoading(true);
             t.appState->setChipsLoading(true);
         }},
        {"popup-turkish-loading", true,
         [](auto &t) {
             t.showSelection(turkish, QStringLiteral("tr"), std::nullopt);
             t.appState->setTranslationLoading(true);
             t.appState->setChipsLoading(true);
         }},
        {"popup-english-ready", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.pick = [](PopupView &v) {
                 v.selectedChips()->setChips({QStringLiteral("quick"), QStringLiteral("lazy")});
             };
         }},
        {"popup-turkish-ready", true,
         [](auto &t) { t.showSelection(turkish, QStringLiteral("tr"), sentence, someChips()); }},
        {"popup-speaking", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.pick = [](PopupView &v) {
                 QTest::mouseClick(v.findChild<SpeakerButton *>(QStringLiteral("enSpeaker")), Qt::LeftButton);
             };
         }},
        {"popup-translation-error", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), std::nullopt, someChips());
             t.appState->setTranslationError(QStringLiteral("Çeviri zaman aşımı"));
         }},
        {"popup-chips-error", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish);
             t.appState->setChipsError(QStringLiteral("Kelimeler için Norvel'ya giriş yap"));
         }},
        {"popup-saving", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.appState->setSaving(true);
             t.pick = [](PopupView &v) { v.selectedChips()->setChips({QStringLiteral("dog")}); };
         }},
        {"popup-save-refused", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.appState->setSaveError(QStringLiteral(
                 "Önce giriş yapman gerekiyor — bu ileti satıra sığmayacak kadar uzun olduğunda sonu üç noktayla kesilir"));
         }},
        {"popup-saved", true,
         [](auto &t) {
             WordsBatchResponse r;
             r.items = {{QStringLiteral("quick"), QStringLiteral("created"), QStringLiteral("w1"), {}, {}},
                        {QStringLiteral("lazy"), QStringLiteral("duplicate"), QStringLiteral("w2"), {}, {}},
                        {QStringLiteral("dog"), QStringLiteral("error"), std::nullopt, {}, QStringLiteral("x")}};
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.appState->setLastResult(BatchSubmitResult::success(r));
         }},
        {"popup-saved-cached", true,
         [](auto &t) {
             WordsBatchResponse r;
             r.cached = true;
             r.items = {{QStringLiteral("quick"), QStringLiteral("duplicate"), QStringLiteral("w1"), {}, {}}};
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.appState->setLastResult(BatchSubmitResult::success(r));
         }},
        {"popup-save-failed", true,
         [](auto &t) {
             t.showSelection(sentence, QStringLiteral("en"), turkish, someChips());
             t.appState->setLastResult(BatchSubmitResult::failure(QStringLiteral("Sunucu hatası (500)")));
         }},
        {"popup-long-2000", true,
         [](auto &t) {
             QString text;
             while (text.size() < 2000)
                 text += sentence + QLatin1Char(' ');
             t.showSelection(text.left(1024), QStringLiteral("en"), text.left(1024), someChips());
         }},
        {"popup-long-word", true,
         [](auto &t) {
             const QString word(300, QLatin1Char('w'));
             t.showSelection(word, QStringLiteral("en"), word, {QStringLiteral("a1"), word.left(64)});
         }},
        {"popup-emoji-marks", true,
         [](auto &t) {
             const QString text = QStringLiteral("Cafe\u0301 👩‍👩‍👧 🇹🇷 nai\u0308ve — ") + QStringLiteral("😀").repeated(30);
             t.showSelection(text, QStringLiteral("en"), QStringLiteral("Kafe 👩‍👩‍👧 🇹🇷 saf"),
                             {QStringLiteral("Café"), QStringLiteral("naïve")});
         }},
    };
    return list;
}

} // namespace

TEST_F(PopupScreensTest, EveryStateSideBySideAndStacked)
{
    for (const State &state : states()) {
        prefs->setString(QStringLiteral("norvelLayoutMode"), QStringLiteral("side"));
        picture(state);
        prefs->setString(QStringLiteral("norvelLayoutMode"), QStringLiteral("stacked"));
        picture(state, "-stacked");
    }
}

TEST_F(PopupScreensTest, DarkPalette)
{
    const QPalette saved = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::Button, QColor(55, 55, 55));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    QApplication::setPalette(dark);
    for (const State &state : states())
        if (QByteArray(state.name) == "popup-english-ready" || QByteArray(state.name) == "popup-saved"
            || QByteArray(state.name) == "popup-accessibility-denied" || QByteArray(state.name) == "popup-empty")
            picture(state, "-dark");
    QApplication::setPalette(saved);
}

// The desktop turns dark while the popup is open: every text is coloured
// again for the new background, without a restart.
TEST_F(PopupScreensTest, SwitchToDarkWhileShown)
{
    const QPalette saved = QApplication::palette();
    makeAppState(true);
    HotkeySettings hotkeys(nullptr);
    PopupView view(
        appState.get(), [] {}, &hotkeys, speech.get());
    showSelection(sentence, QStringLiteral("en"), turkish, someChips());
    view.show();
    QCoreApplication::processEvents();
    view.setFixedHeight(view.heightForWidth(view.width()));
    QString worst;
    EXPECT_GE(lowestTextContrast(&view, &worst), 4.5) << worst.toStdString();

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    dark.setColor(QPalette::Button, QColor(55, 55, 55));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    const QString path = saveScreen(&view, QStringLiteral("popup-switched-to-dark"));
    EXPECT_FALSE(QImage(path).isNull());
    worst.clear();
    EXPECT_GE(lowestTextContrast(&view, &worst), 4.5) << worst.toStdString();
    QApplication::setPalette(saved);
}

// The popup's second show, for a selection near the bottom of the screen,
// its translation and words arriving once it is shown: pictured on the
// screen with the selection, the panel above it, whole.
TEST_F(PopupScreensTest, SecondShowNearTheBottomOfTheScreen)
{
    makeAppState(true);
    HotkeySettings hotkeys(nullptr);
    PopupController popup;
    popup.setAppState(appState.get());
    popup.setHotkeySettings(&hotkeys);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();

    showSelection(QStringLiteral("Hi"), QStringLiteral("en"), QStringLiteral("Merhaba"));
    popup.show(QPointF(120, 120), std::nullopt);
    QTest::qWait(50);
    popup.hide();

    const QRect selection(available.left() + 120, available.bottom() - 60, 300, 18);
    showSelection(sentence, QStringLiteral("en"), std::nullopt);
    appState->setTranslationLoading(true);
    appState->setChipsLoading(true);
    popup.show(QPointF(selection.center()), platform::ScreenGeometry::toWindowSystem(QRectF(selection)));
    QTest::qWait(50);
    appState->setTranslation(turkish);
    appState->setTranslationLoading(false);
    appState->setCandidateChips(someChips());
    appState->setChipsLoading(false);
    QTest::qWait(200);

    NorvelFloatingPanel *panel = popup.panel();
    ASSERT_NE(panel, nullptr);
    const QRect frame = panel->geometry();
    EXPECT_EQ(frame.height(), popup.view()->sizeHint().height());
    EXPECT_TRUE(available.contains(frame));
    EXPECT_EQ(frame.bottom() + 1, selection.top() - 8);

    // The screen as the user sees it: the selection and the panel over it.
    QImage shot(screen->geometry().size(), QImage::Format_RGB32);
    shot.fill(QColor(0xE9, 0xEB, 0xEF));
    QPainter p(&shot);
    p.fillRect(selection.translated(-screen->geometry().topLeft()), QColor(0xB3, 0xD7, 0xFF));
    p.setPen(Qt::black);
    p.setFont(NorvelTheme::font(13));
    p.drawText(selection.translated(-screen->geometry().topLeft()), Qt::AlignLeft | Qt::AlignVCenter,
               sentence.left(40));
    p.drawPixmap(frame.topLeft() - screen->geometry().topLeft(), panel->grab());
    p.end();
    const QString path = saveImage(shot, QStringLiteral("popup-second-show-near-bottom"));
    EXPECT_FALSE(QImage(path).isNull());
    QString worst;
    EXPECT_GE(lowestTextContrast(popup.view(), &worst), 4.5) << worst.toStdString();
    popup.hide();
}
