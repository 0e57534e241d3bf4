/*
 * Tests the chip selector popup: first its static rules for which words are saved, the cap of
 * twenty chosen chips and the scroll height limit, then the live view built over the fixture's
 * model, this test's chip selection, speech and stored preferences. The helpers read what each
 * pane and the chips area show from visible labels and buttons, so rows of expected strings can
 * describe the view in each model state. Later cases click chips, speakers and the save button,
 * change the stored layout preference, and size the view at set widths to check wrapping, gaps and
 * scrolling.
 */
#include "translate/ChipButton.h"
#include "translate/ChipSelection.h"
#include "translate/ChipSelectorView.h"
#include "translate/GradientButton.h"
#include "translate/PopupStyle.h"
#include "translate/SelectableText.h"
#include "translate/SpeakerButton.h"
#include "ui/NorvelTheme.h"

#include "PopupFixture.h"
#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace norvel;
using namespace norvel::test;

namespace {

// What a language pane's box shows: "loading", "error:<message>", "dash" or
// "text:<text>".
QString paneShows(QWidget *view, const QString &lang)
{
    // Panes are found by object name, so "en" looks for "enPane".
    QWidget *pane = view->findChild<QWidget *>(lang + QStringLiteral("Pane"));
    // Only labels visible within the view count; the first one that is neither the loading text,
    // the dash nor the pane's upper-case language header is read as an error message, and with
    // none of these the body decides.
    for (QLabel *label : pane->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(view))
            continue;
        if (label->text() == QStringLiteral("Çevriliyor…"))
            return QStringLiteral("loading");
        if (label->text() == QStringLiteral("—"))
            return QStringLiteral("dash");
        if (label->text() != lang.toUpper())
            return QStringLiteral("error:") + label->text();
    }
    auto *body = pane->findChild<SelectableText *>();
    // "nothing" means neither a state label nor the body is visible.
    return body->isVisibleTo(view) ? QStringLiteral("text:") + body->text() : QStringLiteral("nothing");
}

// Lists, in child order, the visible section header, the loading text and the label named
// chipsError, then each visible chip as [label], all joined by spaces; an empty result means the
// chips area shows nothing.
QString chipsAreaShows(QWidget *view)
{
    QStringList parts;
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label->isVisibleTo(view) && (label->text() == QStringLiteral("KELİMELER")
                                         || label->text() == QStringLiteral("Kelimeler hazırlanıyor…")
                                         || label->objectName() == QStringLiteral("chipsError")))
            parts << label->text();
    for (ChipButton *chip : view->findChildren<ChipButton *>())
        if (chip->isVisibleTo(view))
            parts << QStringLiteral("[") + chip->label() + QStringLiteral("]");
    return parts.join(QLatin1Char(' '));
}

class ChipSelectorViewTest : public PopupFixture
{
protected:
    // Builds a shown 640 by 400 view over the fixture's model and this test's selection; the close
    // callback only counts closes.
    std::unique_ptr<ChipSelectorView> makeView()
    {
        auto view = std::make_unique<ChipSelectorView>(appState.get(), &selection, [this] { ++closes; }, speech.get());
        view->resize(640, 400);
        view->show();
        return view;
    }

    GradientButton *saveButton(QWidget *view) { return view->findChild<GradientButton *>(QStringLiteral("saveButton")); }

    // Holds the embedder's chosen chips; the view reads and changes it, and the cases also set it
    // directly.
    ChipSelection selection;
    int closes = 0;
};

} // namespace

TEST(ChipSelectorRulesTest, WordsToSave)
{
    const struct
    {
        const char *name;
        QStringList candidates;
        QSet<QString> selected;
        QString english;
        QStringList expected;
    } table[] = {
        {"chosen candidates in candidate order", {"run", "out-of-date", "fast"}, {"fast", "run"}, "x", {"run", "fast"}},
        {"stale choices are ignored", {"run", "fast"}, {"walk", "fast"}, "x", {"fast"}},
        {"candidates, nothing chosen", {"run", "fast"}, {}, "Run fast", {}},
        {"no candidates: the trimmed English text", {}, {"walk"}, "  hello world \n", {"hello world"}},
        {"no candidates, no English text", {}, {}, " \n ", {}},
    };
    // Only chosen candidates are kept, in candidate order; with no candidates at all the trimmed
    // English text is the one word, or none if it trims to empty.
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ChipSelectorView::wordsToSave(row.candidates, row.selected, row.english), row.expected);
    }
}

TEST(ChipSelectorRulesTest, AtMostTwentyChosen)
{
    QSet<QString> chosen;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(ChipSelectorView::toggleChip(chosen, QStringLiteral("w%1").arg(i)));
    // A 21st add is refused with false and leaves the set unchanged.
    EXPECT_FALSE(ChipSelectorView::toggleChip(chosen, QStringLiteral("extra")));
    EXPECT_EQ(chosen.size(), 20);
    EXPECT_FALSE(chosen.contains(QStringLiteral("extra")));
    EXPECT_TRUE(ChipSelectorView::toggleChip(chosen, QStringLiteral("w3"))); // removing frees a slot
    EXPECT_TRUE(ChipSelectorView::toggleChip(chosen, QStringLiteral("extra")));
    EXPECT_TRUE(chosen.contains(QStringLiteral("extra")));
}

// The rows agree with 0.8 times the visible height less 80 (700 gives 480, 500 gives 320), capped
// at 640 for 1000 and 2000; with no known height the limit is 580.
TEST(ChipSelectorRulesTest, ScrollLimitFollowsTheScreen)
{
    const struct
    {
        std::optional<double> visible;
        int limit;
    } table[] = {{1000, 640}, {700, 480}, {500, 320}, {std::nullopt, 580}, {2000, 640}};
    for (const auto &row : table)
        EXPECT_EQ(ChipSelectorView::scrollLimit(row.visible), row.limit);
}

TEST_F(ChipSelectorViewTest, PanesChipsAndSaveFollowTheModel)
{
    makeAppState();
    auto view = makeView();
    // The colour of the panes' box, used at the end to check both text colours against it.
    const QColor box = NorvelTheme::bgSoft();
    struct Row
    {
        const char *name;
        std::function<void()> setUp;
        QString en, tr, chips, saveLabel;
        bool saveEnabled;
        bool enSpeaker, trSpeaker; // enabled
    };
    // With candidates the save count is the chosen chips, zero here; with none it is one for the
    // English text, or zero while that is unknown, and save is enabled only when the count is
    // above zero. A pane's speaker is enabled only while that pane shows text.
    const Row table[] = {
        {"Turkish before its translation",
         [&] {
             showSelection(QStringLiteral("Merhaba dünya"), QStringLiteral("tr"), std::nullopt);
             appState->setTranslationLoading(true);
             appState->setChipsLoading(true);
         },
         "loading", "text:Merhaba dünya", "KELİMELER Kelimeler hazırlanıyor…", "Kaydet (0)", false, false, true},
        {"English while its translation and candidates load",
         [&] {
             showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), std::nullopt);
             appState->setTranslationLoading(true);
             appState->setChipsLoading(true);
         },
         "text:Run fast", "loading", "KELİMELER Kelimeler hazırlanıyor…", "Kaydet (1)", true, true, false},
        {"English with translation and candidates",
         [&] {
             showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), QStringLiteral("Hızlı koş"),
                           {QStringLiteral("Run"), QStringLiteral("fast")});
         },
         "text:Run fast", "text:Hızlı koş", "KELİMELER [Run] [fast]", "Kaydet (0)", false, true, true},
        {"translation failed, candidates failed",
         [&] {
             showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), std::nullopt);
             appState->setTranslationError(QStringLiteral("Çeviri zaman aşımı"));
             appState->setChipsError(QStringLiteral("Kelimeler alınamadı"));
         },
         "text:Run fast", "error:Çeviri zaman aşımı", "KELİMELER Kelimeler alınamadı", "Kaydet (1)", true, true,
         false},
        {"one candidate: no chips area",
         [&] {
             showSelection(QStringLiteral("Run"), QStringLiteral("en"), QStringLiteral("Koş"), {QStringLiteral("Run")});
         },
         "text:Run", "text:Koş", "", "Kaydet (0)", false, true, true},
        {"no candidates, spaces around one word",
         [&] { showSelection(QStringLiteral("  apple  "), QStringLiteral("en"), QStringLiteral("elma")); },
         "text:  apple  ", "text:elma", "", "Kaydet (1)", true, true, true},
        {"signed-out save refused",
         [&] {
             showSelection(QStringLiteral("Run"), QStringLiteral("en"), QStringLiteral("Koş"));
             appState->setSaveError(QStringLiteral("Önce giriş yapman gerekiyor"));
         },
         "text:Run", "text:Koş", "", "Kaydet (1)", true, true, true},
        {"Turkish translation empty after a failure",
         [&] {
             showSelection(QStringLiteral("Merhaba"), QStringLiteral("tr"), std::nullopt);
             appState->setChipsError(QStringLiteral("Çeviri alınamadı, kelimeler üretilemedi"));
         },
         "dash", "text:Merhaba", "KELİMELER Çeviri alınamadı, kelimeler üretilemedi", "Kaydet (0)", false, false,
         true},
    };
    // Each row starts from no chosen chips and no save error, so nothing carries over from the row
    // before.
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        selection.setChips({});
        appState->setSaveError(std::nullopt);
        row.setUp();
        EXPECT_EQ(paneShows(view.get(), QStringLiteral("en")), row.en);
        EXPECT_EQ(paneShows(view.get(), QStringLiteral("tr")), row.tr);
        EXPECT_EQ(chipsAreaShows(view.get()), row.chips);
        EXPECT_EQ(saveButton(view.get())->text(), row.saveLabel);
        EXPECT_EQ(saveButton(view.get())->isEnabled(), row.saveEnabled);
        EXPECT_EQ(view->findChild<SpeakerButton *>(QStringLiteral("enSpeaker"))->isEnabled(), row.enSpeaker);
        EXPECT_EQ(view->findChild<SpeakerButton *>(QStringLiteral("trSpeaker"))->isEnabled(), row.trSpeaker);
        auto *saveError = view->findChild<QLabel *>(QStringLiteral("saveError"));
        // The save error label shows exactly when the model holds a save error.
        EXPECT_EQ(saveError->isVisibleTo(view.get()), appState->saveError().has_value());
    }

    // Source text in the label colour, the translation in the secondary one.
    showSelection(QStringLiteral("Run"), QStringLiteral("en"), QStringLiteral("Koş"));
    EXPECT_EQ(view->findChild<SelectableText *>(QStringLiteral("enText"))->textColor(), PopupStyle::text(box));
    EXPECT_EQ(view->findChild<SelectableText *>(QStringLiteral("trText"))->textColor(), PopupStyle::textSoft(box));
}

TEST_F(ChipSelectorViewTest, ChipTapsToggleTheEmbeddersSelectionUpToTwenty)
{
    makeAppState();
    QStringList chips;
    for (int i = 0; i < 21; ++i)
        chips << QStringLiteral("word%1").arg(i);
    // 21 candidates, one over the cap, so the last tap can test the refusal.
    showSelection(chips.join(QLatin1Char(' ')), QStringLiteral("en"), QStringLiteral("çeviri"), chips);
    auto view = makeView();
    auto chipNamed = [&](const QString &label) {
        for (ChipButton *chip : view->findChildren<ChipButton *>())
            if (chip->label() == label)
                return chip;
        return static_cast<ChipButton *>(nullptr);
    };
    for (int i = 0; i < 20; ++i)
        QTest::mouseClick(chipNamed(chips[i]), Qt::LeftButton);
    EXPECT_EQ(selection.size(), 20);
    EXPECT_EQ(saveButton(view.get())->text(), QStringLiteral("Kaydet (20)"));
    QTest::mouseClick(chipNamed(QStringLiteral("word20")), Qt::LeftButton); // the 21st: nothing happens
    EXPECT_FALSE(selection.contains(QStringLiteral("word20")));
    EXPECT_FALSE(chipNamed(QStringLiteral("word20"))->selected());
    // Unchoosing one chip frees a slot, so the refused chip can be chosen next.
    QTest::mouseClick(chipNamed(QStringLiteral("word0")), Qt::LeftButton);
    EXPECT_FALSE(chipNamed(QStringLiteral("word0"))->selected());
    QTest::mouseClick(chipNamed(QStringLiteral("word20")), Qt::LeftButton);
    EXPECT_TRUE(chipNamed(QStringLiteral("word20"))->selected());
    // The chips keep the candidates' order.
    QStringList order;
    // Chips are read in child order, which must match the order of the candidates.
    for (ChipButton *chip : view->findChildren<ChipButton *>())
        order << chip->label();
    EXPECT_EQ(order, chips);
}

TEST_F(ChipSelectorViewTest, SpeakerReadsAPaneAndASecondClickStops)
{
    makeAppState();
    showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), QStringLiteral("Hızlı koş"));
    auto view = makeView();
    auto *en = view->findChild<SpeakerButton *>(QStringLiteral("enSpeaker"));
    auto *tr = view->findChild<SpeakerButton *>(QStringLiteral("trSpeaker"));
    EXPECT_EQ(en->help(), QStringLiteral("Metni İngilizce sesli oku"));
    EXPECT_EQ(tr->help(), QStringLiteral("Metni Türkçe sesli oku"));

    QTest::mouseClick(en, Qt::LeftButton);
    // The fake synthesizer records each utterance with its voice; the English pane uses an en-US
    // voice and its id becomes the speaking id.
    ASSERT_EQ(synth->spoken.size(), 1u);
    EXPECT_EQ(synth->spoken[0].text, QStringLiteral("Run fast"));
    EXPECT_EQ(synth->spoken[0].voice->language, QStringLiteral("en-US"));
    EXPECT_EQ(speech->speakingId(), QStringLiteral("en"));
    EXPECT_TRUE(en->isActive());
    EXPECT_FALSE(tr->isActive());

    // The other pane replaces the reading.
    QTest::mouseClick(tr, Qt::LeftButton);
    ASSERT_EQ(synth->spoken.size(), 2u);
    EXPECT_EQ(synth->spoken[1].text, QStringLiteral("Hızlı koş"));
    EXPECT_EQ(synth->spoken[1].voice->language, QStringLiteral("tr-TR"));
    EXPECT_TRUE(tr->isActive());
    EXPECT_FALSE(en->isActive());
    // The replaced reading's late cancel does not end the new one.
    synth->deliverCancels();
    // Lets the queued cancel notification run before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tr->isActive());

    // A second click on the same pane stops it.
    const int stopsBefore = synth->stops;
    QTest::mouseClick(tr, Qt::LeftButton);
    EXPECT_GT(synth->stops, stopsBefore);
    EXPECT_EQ(speech->speakingId(), std::nullopt);
    EXPECT_FALSE(tr->isActive());
    // No new utterance was spoken: the second click only stopped.
    EXPECT_EQ(synth->spoken.size(), 2u);

    // A natural end clears the marker too.
    QTest::mouseClick(en, Qt::LeftButton);
    // Ending the utterance on the fake and then running events must clear the active marker just
    // as a stop does.
    synth->finishCurrent();
    QCoreApplication::processEvents();
    EXPECT_FALSE(en->isActive());
}

TEST_F(ChipSelectorViewTest, SaveSendsTheWordsAndIsDisabledFromThePress)
{
    makeAppState();
    showSelection(QStringLiteral("Run fast today"), QStringLiteral("en"), QStringLiteral("Bugün hızlı koş"),
                  {QStringLiteral("Run"), QStringLiteral("fast"), QStringLiteral("today")});
    auto view = makeView();
    // Chosen in reverse order; the request below still lists them in candidate order.
    selection.setChips({QStringLiteral("today"), QStringLiteral("Run")});
    auto *save = saveButton(view.get());
    ASSERT_EQ(save->text(), QStringLiteral("Kaydet (2)"));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(save->isEnabled()); // at once, before the token is fetched
    // A second press while disabled must not send a second request.
    QTest::mouseClick(save, Qt::LeftButton);
    // The model's save asks the service once; until it has ended the button
    // stays disabled (shown busy while the model says it is saving).
    ASSERT_TRUE(waitUntil([&] { return appState->saving(); }));
    EXPECT_TRUE(save->busy());
    EXPECT_FALSE(save->isEnabled());
    // One created item is enough to end the save with a result.
    WordsBatchResponse response;
    response.items.push_back({QStringLiteral("Run"), QStringLiteral("created"), QStringLiteral("w1"), {}, {}});
    answerSave(response);
    ASSERT_TRUE(waitUntil([&] { return appState->lastResult().has_value(); }));
    ASSERT_EQ(savedRequests.size(), 1u); // the second press sent nothing
    QStringList sent;
    for (const auto &item : savedRequests[0].items)
        sent << item.originalText;
    EXPECT_EQ(sent, (QStringList{QStringLiteral("Run"), QStringLiteral("today")}));
    EXPECT_FALSE(save->busy());

    // Cancel only calls the close callback given in makeView.
    QTest::mouseClick(view->findChild<QWidget *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

// The popup hides while a save still waits for the service, and the next
// selection comes: its button follows the model, not the old press.
TEST_F(ChipSelectorViewTest, SaveOfTheNextSelectionIsNotHeldByAnEarlierPress)
{
    makeAppState();
    showSelection(QStringLiteral("Run fast"), QStringLiteral("en"), QStringLiteral("Hızlı koş"),
                  {QStringLiteral("Run"), QStringLiteral("fast")});
    auto view = makeView();
    selection.setChips({QStringLiteral("Run")});
    auto *save = saveButton(view.get());
    // This first save stays unanswered through the rest of the case.
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return appState->saving(); }));
    ASSERT_EQ(savedRequests.size(), 1u);

    // Hidden: the pending selection goes; the old save still waits.
    appState->clearPending();
    showSelection(QStringLiteral("Walk slowly"), QStringLiteral("en"), QStringLiteral("Yavaş yürü"),
                  {QStringLiteral("Walk"), QStringLiteral("slowly")});
    selection.setChips({QStringLiteral("slowly")});
    // Lets the view react to the reset and the new selection before its button is read.
    QCoreApplication::processEvents();
    // clearPending writes saving false even though the first save's request is still unanswered.
    EXPECT_EQ(appState->saving(), false);
    EXPECT_EQ(save->text(), QStringLiteral("Kaydet (1)"));
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    // The second save reaches the service while the first one still waits.
    EXPECT_TRUE(waitUntil([&] { return savedRequests.size() == 2u; }));

    WordsBatchResponse response;
    response.items.push_back({QStringLiteral("slowly"), QStringLiteral("created"), QStringLiteral("w2"), {}, {}});
    answerSave(response);
    // Both saves end: the new one with its result, the old one quietly.
    ASSERT_TRUE(waitUntil([&] { return appState->lastResult().has_value() && !appState->saving(); }));
    // Spins a little longer, so late work of the old save runs inside the test.
    spin(100);
}

TEST_F(ChipSelectorViewTest, LayoutPreferencePutsPanesSideBySideOrStacked)
{
    makeAppState();
    showSelection(QStringLiteral("Run"), QStringLiteral("en"), QStringLiteral("Koş"));
    auto view = makeView();
    // Only the exact value "side", or no stored value, gives side by side; an empty value and a
    // different letter case both stack.
    const struct
    {
        std::optional<QString> stored;
        bool side;
    } table[] = {{std::nullopt, true}, {QStringLiteral("side"), true}, {QStringLiteral("stacked"), false},
                 {QStringLiteral(""), false}, {QStringLiteral("Side"), false}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("<absent>")).toStdString());
        if (row.stored)
            prefs->setString(QStringLiteral("norvelLayoutMode"), *row.stored);
        else
            prefs->remove(QStringLiteral("norvelLayoutMode"));
        // adjustSize and an event pass let the view apply the new preference before the geometry
        // is read.
        view->adjustSize();
        QCoreApplication::processEvents();
        const QRect en = view->findChild<QWidget *>(QStringLiteral("enPane"))->geometry();
        const QRect tr = view->findChild<QWidget *>(QStringLiteral("trPane"))->geometry();
        EXPECT_EQ(view->sideBySide(), row.side);
        if (row.side) {
            EXPECT_EQ(en.top(), tr.top());
            // right() and bottom() are inclusive, hence the minus one: the gap is 8 pixels side by
            // side and 12 stacked.
            EXPECT_EQ(tr.left() - en.right() - 1, 8);
            EXPECT_LE(std::abs(en.width() - tr.width()), 1); // equal shares
        } else {
            EXPECT_EQ(en.left(), tr.left());
            EXPECT_EQ(tr.top() - en.bottom() - 1, 12); // English above Turkish
        }
        // The panes never overlap in either layout.
        EXPECT_FALSE(en.intersects(tr));
    }
}

TEST_F(ChipSelectorViewTest, LongSelectionsWrapWithoutClippingOrOverlap)
{
    makeAppState();
    const QString longWord(300, QLatin1Char('w'));
    QString longText;
    while (longText.size() < 2000)
        longText += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    // Combining accents, a multi-code-point family, a flag and forty emoji test wrapping over
    // characters made of more than one code point.
    const QString marks = QStringLiteral("Cafe\u0301 👩‍👩‍👧 🇹🇷 nai\u0308ve ") + QStringLiteral("😀").repeated(40);
    struct Row
    {
        QString text;
        QStringList modes;
    };
    const QStringList both{QStringLiteral("side"), QStringLiteral("stacked")};
    // The three long cases run in both layouts.
    std::vector<Row> rows{{longWord, both}, {longText.left(1024), both}, {marks, both}};
    // Stacked sentences of these lengths fit the screen only if the text
    // keeps its width: a scroll bar that came and went narrowed it by a line
    // and cut the chip row off.
    for (const int length : {65, 122, 125, 128, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188})
        rows.push_back({longText.left(length), {QStringLiteral("stacked")}});
    for (const Row &row : rows) {
        const QString &text = row.text;
        SCOPED_TRACE(testing::Message() << text.size() << " characters: " << text.left(20).toStdString());
        for (const QString &mode : row.modes) {
            prefs->setString(QStringLiteral("norvelLayoutMode"), mode);
            // The same text fills both panes, and a 64-character chip checks that long chips stay
            // inside the row.
            showSelection(text, QStringLiteral("en"), text, {QStringLiteral("one"), longWord.left(64)});
            auto view = makeView();
            // Side by side gets 640 pixels, stacked 480.
            const int width = mode == QLatin1String("side") ? 640 : 480;
            view->setFixedWidth(width);
            // First at the height the popup had before this content came
            // (too low for it), then at the height it asks for at its width,
            // as the popup does.
            view->resize(width, 160);
            QCoreApplication::processEvents();
            // Three passes let heightForWidth settle after each relayout, as it can change once
            // the content has been laid out at the new height.
            for (int pass = 0; pass < 3; ++pass) {
                view->resize(width, view->heightForWidth(width));
                QCoreApplication::processEvents();
            }
            for (const char *lang : {"en", "tr"}) {
                auto *body = view->findChild<SelectableText *>(QLatin1String(lang) + QStringLiteral("Text"));
                // Every line fits the box's width, and the box is tall enough for all of them.
                EXPECT_LE(body->document()->idealWidth(), body->viewport()->width() + 1);
                EXPECT_GE(body->height(), body->heightForWidth(body->width()));
                QWidget *pane = view->findChild<QWidget *>(QLatin1String(lang) + QStringLiteral("Pane"));
                QWidget *content = view->findChild<QWidget *>(QStringLiteral("chipSelectorContent"));
                // Each pane ends at least 16 pixels inside the content's right edge.
                EXPECT_LE(pane->mapTo(content, QPoint(pane->width(), 0)).x(), content->width() - 16);
            }
            for (ChipButton *chip : view->findChildren<ChipButton *>())
                EXPECT_LE(chip->geometry().right(), chip->parentWidget()->width() - 1);
            // Taller content scrolls inside the capped area; content that fits
            // does not. The scroll bar is always there, so the text's width
            // never changes with it.
            auto *scroll = view->findChild<QScrollArea *>();
            QScreen *screen = QGuiApplication::primaryScreen();
            // The cap comes from the primary screen's available height, through the same rule
            // checked in ScrollLimitFollowsTheScreen.
            const int limit = ChipSelectorView::scrollLimit(screen->availableGeometry().height());
            EXPECT_LE(scroll->height(), limit);
            QScrollBar *bar = scroll->verticalScrollBar();
            EXPECT_TRUE(bar->isVisible());
            QWidget *content = view->findChild<QWidget *>(QStringLiteral("chipSelectorContent"));
            // The height the content needs at the viewport's width, compared with the cap to
            // choose the expected scroll state.
            const int needed = content->heightForWidth(scroll->viewport()->width());
            if (needed <= limit) {
                // Content that fits gives the bar no range and a viewport exactly as tall as it
                // needs.
                EXPECT_EQ(bar->maximum(), 0) << "needs " << needed << " of " << limit;
                EXPECT_EQ(scroll->viewport()->height(), needed);
            } else {
                EXPECT_GT(bar->maximum(), 0);
            }
        }
    }
}
