/*
 * Tests the translation popup view against its app state: which pane and header subtitle win when
 * sign-in, the last save result, a selection failure and selected text are present together, how
 * hints follow the configured shortcut, how the layout toggle reads and writes its preference, how
 * a lone candidate chip gets chosen, how result rows are drawn, and what the sign-in and failure
 * panes do. Each test builds app state through the fixture and then a view with makeView. It then
 * changes the state and checks the result. The view is never rebuilt between checks, so each check
 * also shows that the view reacts to the change. Texts are compared verbatim, in Turkish, against
 * labels that are visible.
 */
#include "shell/HotkeySettings.h"
#include "translate/ChipSelection.h"
#include "translate/ChipSelectorView.h"
#include "translate/PopupPanes.h"
#include "translate/PopupView.h"
#include "translate/SymbolButton.h"

#include "PopupFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

// Gathers the text of every non-empty label that would be visible when root is shown. Labels that
// are hidden, or that sit under a hidden parent, are left out. Callers only test membership, so
// the order from findChildren does not matter.
QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts << label->text();
    return texts;
}

// Builds one batch item from a word, a status and an optional word id. The two trailing fields are
// left default-constructed.
WordsBatchItemResult item(const char *word, const char *status, std::optional<QString> id = std::nullopt)
{
    return {QString::fromUtf8(word), QString::fromUtf8(status), id, {}, {}};
}

class PopupViewTest : public PopupFixture
{
protected:
    // makeAppState must have run first, since the view takes appState's raw pointer. Showing the
    // view makes isVisibleTo and simulated clicks act on widgets that are really shown. Every
    // close callback adds one to closes.
    std::unique_ptr<PopupView> makeView()
    {
        auto view = std::make_unique<PopupView>(appState.get(), [this] { ++closes; }, &hotkeys, speech.get());
        view->show();
        return view;
    }

    HotkeySettings hotkeys{nullptr};
    // Counts calls to the view's close callback. ResultRowsSummaryAndClose expects it to reach 2
    // after a Return and a click.
    int closes = 0;
};

} // namespace

// Only the key's final name chooses the ending, never the modifiers: T takes 'ye, A, U and 6 take
// 'ya, X and F5 take 'e, and F10 takes 'a. A key with a word name, such as Space, gets "
// kısayoluna" instead of an apostrophe suffix.
TEST(PopupShortcutTest, DativeEndingFollowsTheKeysName)
{
    const struct
    {
        const char *shortcut, *expected;
    } table[] = {
        {"Alt+Super+T", "Alt+Super+T'ye"}, {"Ctrl+Alt+L", "Ctrl+Alt+L'ye"}, {"Alt+Super+A", "Alt+Super+A'ya"},
        {"Ctrl+U", "Ctrl+U'ya"},           {"Ctrl+X", "Ctrl+X'e"},           {"Ctrl+6", "Ctrl+6'ya"},
        {"Ctrl+F5", "Ctrl+F5'e"},          {"Ctrl+F10", "Ctrl+F10'a"},       {"Ctrl+Space", "Ctrl+Space kısayoluna"},
    };
    for (const auto &row : table)
        EXPECT_EQ(PopupView::shortcutDative(QString::fromUtf8(row.shortcut)), QString::fromUtf8(row.expected));
}

// The rows run in order of precedence. Signed out beats any result, a result (success or failure)
// beats a selection failure, a failure beats selected text, and text beats the empty state. The
// subtitle must appear both from headerSubtitle and as a visible label.
TEST_F(PopupViewTest, PaneAndSubtitleFollowTheFirstRuleThatHolds)
{
    WordsBatchResponse saved;
    saved.items = {item("run", "created", QStringLiteral("w1"))};
    const struct
    {
        const char *name;
        bool signedIn;
        std::optional<BatchSubmitResult> result;
        std::optional<SelectionFailure> failure;
        QString selected;
        const char *pane;
        QString subtitle;
    } table[] = {
        {"signed out beats a result", false, BatchSubmitResult::success(saved), std::nullopt, "run", "AuthGateView",
         "Giriş gerekli"},
        {"a result beats a failure", true, BatchSubmitResult::success(saved), SelectionFailure::empty, "run",
         "ResultView", "Kaydedildi"},
        {"a failed save says so", true, BatchSubmitResult::failure(QStringLiteral("Sunucu hatası (500)")),
         std::nullopt, "run", "ResultView", "Kaydedilemedi"},
        {"a failure beats text", true, std::nullopt, SelectionFailure::accessibilityDenied, "", "SelectionFailureView",
         "Metin seç ve Alt+Super+T'ye bas"},
        {"text", true, std::nullopt, std::nullopt, "run", "norvel::ChipSelectorView", "Kelimeleri seç ve kaydet"},
        {"nothing", true, std::nullopt, std::nullopt, "", "EmptyStateView", "Metin seç ve Alt+Super+T'ye bas"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        makeAppState(row.signedIn);
        // The selection is shown before the view exists, but the result and failure are set
        // afterwards. A view that only read state when it was built would fail the rows that
        // depend on them.
        showSelection(row.selected, QStringLiteral("en"), std::nullopt);
        auto view = makeView();
        appState->setLastResult(row.result);
        appState->setSelectionError(row.failure);
        ASSERT_NE(view->content(), nullptr);
        // The match is on the end of the class name, so a namespaced class such as
        // norvel::ChipSelectorView and plain names both match.
        EXPECT_TRUE(QString::fromLatin1(view->content()->metaObject()->className()).endsWith(QLatin1String(row.pane)))
            << view->content()->metaObject()->className();
        EXPECT_EQ(view->headerSubtitle(), row.subtitle);
        EXPECT_TRUE(visibleTexts(view.get()).contains(row.subtitle));
        // The view goes first because it was built on appState's raw pointer. Each row then starts
        // from a fresh state.
        view.reset();
        appState.reset();
    }
}

// The default shortcut shows as Alt+Super+T. After hotkeys.update, the same view must rebuild both
// the subtitle's dative form and the hint's " kısayoluna" form, with no new view.
TEST_F(PopupViewTest, HintsNameTheConfiguredShortcut)
{
    makeAppState();
    auto view = makeView();
    EXPECT_TRUE(visibleTexts(view.get()).contains(
        QStringLiteral("Herhangi bir uygulamada metin seç, ardından Alt+Super+T kısayoluna bas.")));
    hotkeys.update({0, 0x1000 | 0x800, QStringLiteral("A")}); // Ctrl+Alt+A
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("Metin seç ve Ctrl+Alt+A'ya bas"));
    EXPECT_TRUE(visibleTexts(view.get()).contains(
        QStringLiteral("Herhangi bir uygulamada metin seç, ardından Ctrl+Alt+A kısayoluna bas.")));
    EXPECT_TRUE(visibleTexts(view.get()).contains(QStringLiteral("Bir metin seçili değil")));
}

// The rows share one view and one toggle. Each row first writes its own stored mode, so the write
// from the previous click is overwritten. An absent or unknown value such as "diagonal" acts like
// "side": the width is 640, the stacked symbol shows, and a click writes "stacked". Only "stacked"
// gives 480 and writes "side".
TEST_F(PopupViewTest, LayoutToggleWidthSymbolHelpAndWrite)
{
    makeAppState();
    auto view = makeView();
    auto *toggle = view->findChild<SymbolButton *>(QStringLiteral("layoutToggle"));
    const struct
    {
        std::optional<QString> stored;
        int width;
        const char *symbol;
        QString help;
        QString writes;
    } table[] = {
        {std::nullopt, 640, "rectangle.split.1x2", "Alt alta göster", "stacked"},
        {QStringLiteral("side"), 640, "rectangle.split.1x2", "Alt alta göster", "stacked"},
        {QStringLiteral("stacked"), 480, "rectangle.split.2x1", "Yan yana göster", "side"},
        {QStringLiteral("diagonal"), 480, "rectangle.split.1x2", "Alt alta göster", "stacked"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("<absent>")).toStdString());
        if (row.stored)
            prefs->setString(QStringLiteral("norvelLayoutMode"), *row.stored);
        else
            prefs->remove(QStringLiteral("norvelLayoutMode"));
        // Both the real width and sizeHint must follow the preference while the view stays open.
        EXPECT_EQ(view->width(), row.width);
        EXPECT_EQ(view->sizeHint().width(), row.width);
        EXPECT_EQ(toggle->symbol(), QLatin1String(row.symbol));
        EXPECT_EQ(toggle->toolTip(), row.help);
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(prefs->stringValue(QStringLiteral("norvelLayoutMode")), row.writes);
    }
    // The close button carries no tooltip, and one click calls the close callback exactly once.
    EXPECT_TRUE(view->findChild<SymbolButton *>(QStringLiteral("closeButton"))->toolTip().isEmpty());
    QTest::mouseClick(view->findChild<SymbolButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

// The steps run in order on one ChipSelection. A single candidate arrives chosen. Growing the list
// to two drops that choice, so the set is empty. Shrinking to a new single candidate chooses it,
// and an empty list clears the set.
TEST_F(PopupViewTest, ASoleCandidateArrivesChosen)
{
    makeAppState();
    showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), std::nullopt);
    auto view = makeView();
    ChipSelection *chosen = view->selectedChips();
    const struct
    {
        QStringList candidates;
        QSet<QString> expected;
    } steps[] = {
        {{QStringLiteral("Run")}, {QStringLiteral("Run")}},
        {{QStringLiteral("Run"), QStringLiteral("fast")}, {}},
        {{QStringLiteral("fast")}, {QStringLiteral("fast")}},
        {{}, {}},
    };
    for (const auto &step : steps) {
        appState->setCandidateChips(step.candidates);
        EXPECT_EQ(chosen->chips(), step.expected) << step.candidates.join(QLatin1Char(',')).toStdString();
    }
    // A choice made by the user stays while the list does not change.
    appState->setCandidateChips({QStringLiteral("a1"), QStringLiteral("b2")});
    chosen->setChips({QStringLiteral("b2")});
    appState->setCandidateChips({QStringLiteral("a1"), QStringLiteral("b2")});
    EXPECT_EQ(chosen->chips(), QSet<QString>{QStringLiteral("b2")});
    // The sole chip is what the save button counts.
    appState->setCandidateChips({QStringLiteral("Run")});
    // The chip chosen on its own must also reach wordsToSave, the list the save button uses.
    EXPECT_EQ(view->findChild<ChipSelectorView *>()->wordsToSave(), QStringList{QStringLiteral("Run")});
}

// The status text picks each row's look. "created" gives a checkmark and "yeni", and "duplicate"
// gives an exclamation mark and "zaten var". Both "error" and "Created" give the octagon and
// "hata", so the match is case-sensitive and anything not recognised is shown as an error.
TEST_F(PopupViewTest, ResultRowsSummaryAndClose)
{
    makeAppState();
    showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), std::nullopt);
    auto view = makeView();
    WordsBatchResponse response;
    response.items = {item("run", "created", QStringLiteral("w1")), item("fast", "duplicate"),
                      item("today", "Created"), item("x", "error")};
    appState->setLastResult(BatchSubmitResult::success(response));
    auto rows = view->findChildren<ResultRow *>();
    ASSERT_EQ(rows.size(), 4);
    const char *symbols[] = {"checkmark.circle.fill", "exclamationmark.circle.fill", "xmark.octagon.fill",
                             "xmark.octagon.fill"};
    const char *labels[] = {"yeni", "zaten var", "hata", "hata"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->symbol(), QLatin1String(symbols[i]));
        EXPECT_EQ(rows[i]->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(), QString::fromUtf8(labels[i]));
        EXPECT_TRUE(rows[i]->isVisibleTo(view.get()));
    }
    EXPECT_TRUE(visibleTexts(view.get()).contains(QStringLiteral("Kaydedildi")));

    // A cached answer with no items changes the summary text and leaves no rows.
    response.cached = true;
    response.items.clear();
    appState->setLastResult(BatchSubmitResult::success(response));
    // The replaced pane is removed by deferred deletion. Without flushing DeferredDelete,
    // findChildren would still find the old rows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old pane goes
    EXPECT_TRUE(view->findChildren<ResultRow *>().isEmpty());
    EXPECT_TRUE(visibleTexts(view.get()).contains(QStringLiteral("Kaydedildi (önceden de gönderilmiş)")));

    // A failed save shows both the summary and the server's message.
    appState->setLastResult(BatchSubmitResult::failure(QStringLiteral("Sunucu hatası (500)")));
    const QStringList texts = visibleTexts(view.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("Kaydedilemedi")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Sunucu hatası (500)")));

    // Return closes, as does "Kapat".
    QTest::keyClick(view->content(), Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    QTest::mouseClick(view->content()->findChild<QAbstractButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
}

TEST_F(PopupViewTest, SignInGateAndFailurePanesRunTheirActions)
{
    makeAppState(false);
    auto view = makeView();
    // The sign-in button records one opened entry through the fixture. The gate's subtitle stays,
    // because signing in has not produced a session.
    QTest::mouseClick(view->findChild<QAbstractButton *>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(view->headerSubtitle(), QStringLiteral("Giriş gerekli")); // the gate stays until a session comes

    makeAppState(true);
    view = makeView();
    int asks = 0, opens = 0;
    // requestAccess and openSettings are plain assignable callbacks. The counts show that each
    // button calls its own callback once.
    view->requestAccess = [&] { ++asks; };
    view->openSettings = [&] { ++opens; };
    appState->setSelectionError(SelectionFailure::accessibilityDenied);
    EXPECT_TRUE(visibleTexts(view.get()).contains(QStringLiteral("Erişilebilirlik izni gerekli")));
    // The pane shows only when no key can be posted (no X display, or no
    // XTEST): it says what is missing, not a setting that cures neither.
    EXPECT_TRUE(visibleTexts(view.get())
                    .contains(QStringLiteral(
                        "Norvel'nın diğer uygulamalardan seçili metni okuyabilmesi ve yapıştırabilmesi için bir X11 "
                        "oturumunda, XTEST eklentisi olan bir X sunucusunda çalışması gerekiyor. Şu an ya X ekranına "
                        "bağlanılamıyor ya da X sunucusunda XTEST eklentisi yok.")))
        << visibleTexts(view.get()).join(u'\n').toStdString();
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("requestAccessButton")), Qt::LeftButton);
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("openSettingsButton")), Qt::LeftButton);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(view->findChild<QPushButton *>(QStringLiteral("requestAccessButton"))->text(), QStringLiteral("İzin iste"));

    // Switching to the empty-selection failure must replace the accessibility pane. processEvents
    // lets the old pane leave, so its title must no longer be among the visible texts.
    appState->setSelectionError(SelectionFailure::empty);
    QCoreApplication::processEvents();
    const QStringList texts = visibleTexts(view.get());
    for (const char *expected : {"Seçili metin okunamadı", "Olası nedenler:", "Hiçbir metin seçili değildi.",
                                 "Açık olduğun uygulama seçimi paylaşmıyor (bazı oyun/PDF görüntüleyici).",
                                 "Hotkey'i bıraktığında metin de bırakıldı — metni seçili tutarken bas."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_FALSE(texts.contains(QStringLiteral("Erişilebilirlik izni gerekli")));
}
