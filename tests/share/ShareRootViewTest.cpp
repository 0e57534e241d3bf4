/*
 * Tests the share window: a ShareRootView is built from shared text, a callback that counts
 * finishes, and dependencies whose preferences come from the fixture. The fixture's fake web
 * server answers the translate, sentence/chunk and words/batch routes. Each test reads the current
 * pane's labels and looks up its buttons by object name, clicks them, and advances the manual
 * clock to check when the window closes itself. The ShareViewController tests feed standard input
 * through a pipe to check when the root view appears and which text it gets.
 */
#include "share/ShareRootView.h"
#include "share/ShareViewController.h"
#include "translate/ChipButton.h"
#include "translate/ChipSelection.h"
#include "translate/ChipSelectorView.h"

#include "translate/AppStateFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <utility>

using namespace norvel;
using norvel::test::Answer;

namespace {

// Builds a words/batch reply with one created item. `cached` sets the reply's "cached" flag, and
// the result rows expect "Kaydedildi (zaten kütüphanende)" for true and "Kaydedildi" for false.
const QByteArray batchAnswer(bool cached)
{
    return QByteArray(R"({"items":[{"original_text":"weather","status":"created","word_id":"w1"}],)"
                      R"("idempotency_key":"K","cached":)")
        + (cached ? "true" : "false") + "}";
}

class ShareRootViewTest : public test::AppStateFixture
{
protected:
    // Builds new dependencies for each view: an AuthManager whose base URL is port 9 on the
    // loopback address, with a URL callback that always returns true; a permission monitor that
    // always reports true; and the fixture's preferences.
    AppState::Dependencies dependencies()
    {
        AppState::Dependencies deps;
        deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
        deps.permissionMonitor = new PermissionMonitor([] { return true; });
        deps.preferences = &domain;
        return deps;
    }

    // Replaces any earlier view, destroying it through the unique_ptr. Each call of the finished
    // callback adds one to `finished`. When `problem` is set, the view shows it in place of the
    // text (see RefusedInputSaysWhy).
    ShareRootView &open(const QString &text, std::optional<QString> problem = std::nullopt)
    {
        view = std::make_unique<ShareRootView>(text, [this] { ++finished; }, dependencies(), nullptr,
                                               std::move(problem));
        view->show();
        return *view;
    }

    // Collects only labels visible relative to the view that have non-empty text, in findChildren
    // order. Tests that compare the whole list depend on that order.
    QStringList visibleTexts() const
    {
        QStringList out;
        for (QLabel *label : view->currentPane()->findChildren<QLabel *>())
            if (label->isVisibleTo(view.get()) && !label->text().isEmpty())
                out << label->text();
        return out;
    }

    // Searches only the current pane and returns null when no button has that object name, so
    // callers guard with ASSERT_TRUE before clicking.
    QAbstractButton *button(const QString &name) const
    {
        return view->currentPane()->findChild<QAbstractButton *>(name);
    }

    // Both routes answer 200 at once. The chunk reply carries the candidate words that the
    // selector offers.
    void routeTranslation(const QStringList &candidates)
    {
        web.route("POST", "/api/v1/translate", Answer::json(200, translated(QStringLiteral("Hava güzel."))));
        web.route("POST", "/api/v1/sentence/chunk", Answer::json(200, chunks(candidates)));
    }

    // Translates "The weather is nice." and waits for its candidates.
    void translateSentence(const QStringList &candidates)
    {
        // Without signIn no request is sent and a translation error shows instead (see
        // SignedOutSaysSo...).
        signIn();
        routeTranslation(candidates);
        open(QStringLiteral("  The weather is nice.\n"));
        // Waits until the translation has arrived and chip loading has ended, so the chips exist
        // before any selection is checked.
        ASSERT_TRUE(test::waitUntil([this] { return view->appState()->translation() && !view->appState()->chipsLoading(); }));
        ASSERT_TRUE(qobject_cast<ChipSelectorView *>(view->currentPane()));
    }

    // Tests call reset on it to destroy the window while its requests are still pending.
    std::unique_ptr<ShareRootView> view;
    // Tests expect this to stay 0 or to become exactly 1.
    int finished = 0;
};

TEST_F(ShareRootViewTest, BlankTextShowsTheEmptyPaneAndReturnCloses)
{
    // Only whitespace trims to empty, so the empty pane shows and no request goes out.
    open(QStringLiteral(" \n\t "));
    EXPECT_EQ(visibleTexts(), (QStringList{QStringLiteral("Paylaşılan metin alınamadı"),
                                           QStringLiteral("Bir metni \"norvel-\u2060share\u00a0METİN\" ya da bir "
                                                          "dosyayı \"norvel-\u2060share\u00a0<\u00a0DOSYA\" komutuyla "
                                                          "yeniden dene. Dosya yöneticisinde "
                                                          "\"Birlikte\u00a0aç\u00a0→\u00a0Başka\u00a0uygulama\" "
                                                          "varsa komut olarak \"norvel-\u2060share\" yaz.")}));
    EXPECT_TRUE(web.requests().isEmpty());
    EXPECT_EQ(view->width(), 440);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Return is the default action wherever the focus is in the pane.
    ASSERT_TRUE(QApplication::focusWidget());
    // Sends Return to whichever widget holds the focus; the pane's default button must finish
    // exactly once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(finished, 1);
}

TEST_F(ShareRootViewTest, RefusedInputSaysWhy)
{
    // An empty text with a problem shows the problem's own words.
    open(QString(), QStringLiteral("Paylaşılan içerik metin değil."));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Paylaşılan içerik metin değil.")));
    EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(ShareRootViewTest, TrimmedTextIsTranslatedAndTheSoleCandidateCanBeSaved)
{
    translateSentence({QStringLiteral("weather")});
    EXPECT_EQ(view->appState()->selectedText(), QStringLiteral("The weather is nice."));
    EXPECT_EQ(view->width(), 440);
    // One candidate shows no chip, so it is chosen in advance.
    EXPECT_EQ(view->selectedChips()->chips(), QSet<QString>{QStringLiteral("weather")});

    // Routed only after translation, so the batch reply is ready before the click.
    web.route("POST", "/api/v1/words/batch", Answer::json(200, batchAnswer(false)));
    QAbstractButton *save = button(QStringLiteral("saveButton"));
    ASSERT_TRUE(save);
    // The count is the number of selected chips; the one preselected candidate gives "(1)".
    EXPECT_EQ(save->text(), QStringLiteral("Kaydet (1)"));
    save->click();
    ASSERT_TRUE(test::waitUntil([this] { return view->appState()->lastResult().has_value(); }));
    const auto saves = requestsTo(QStringLiteral("/api/v1/words/batch"));
    ASSERT_EQ(saves.size(), 1);
    const auto json = body(saves.first());
    // Items carry only original_text. The trimmed sentence goes as source_sentence, and the bearer
    // token comes from signIn.
    EXPECT_EQ(json["items"], nlohmann::json::parse(R"([{"original_text":"weather"}])"));
    EXPECT_EQ(json["source_sentence"], "The weather is nice.");
    EXPECT_EQ(json["source_type"], "share_sheet");
    EXPECT_EQ(saves.first().header("Authorization"), QByteArray("Bearer id-token"));
}

TEST_F(ShareRootViewTest, TheSelectorsFooterSitsAtTheWindowsFoot)
{
    translateSentence({QStringLiteral("weather"), QStringLiteral("nice")});
    // The window's height, taller than the selector's content.
    view->resize(ShareRootView::fixedWidth, 560);
    test::spin(100);
    QAbstractButton *save = button(QStringLiteral("saveButton"));
    ASSERT_TRUE(save);
    // The save button's bottom edge, mapped into the view's coordinates.
    const int bottom = save->mapTo(view.get(), QPoint(0, save->height())).y();
    // The footer's own padding (10) and a little rounding: no band of room under it.
    EXPECT_GE(bottom, 560 - 14) << bottom;
}

TEST_F(ShareRootViewTest, ResultsShowAndCloseTheWindowLater)
{
    struct Row
    {
        const char *why;
        Answer answer;
        QStringList texts;
    };
    const Row rows[] = {
        {"saved", Answer::json(200, batchAnswer(false)), {QStringLiteral("Kaydedildi")}},
        {"already saved", Answer::json(200, batchAnswer(true)), {QStringLiteral("Kaydedildi (zaten kütüphanende)")}},
        {"refused", Answer::json(500, "boom"), {QStringLiteral("Kaydedilemedi"), QStringLiteral("HTTP 500: boom")}},
    };
    // Each row reopens the view with cleared requests and `finished` reset, so rows do not see
    // each other's saves.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        web.clearRequests();
        finished = 0;
        translateSentence({QStringLiteral("weather"), QStringLiteral("nice")});
        // With two candidates nothing is preselected, so one chip is chosen explicitly.
        view->selectedChips()->setChips({QStringLiteral("weather")});
        web.route("POST", "/api/v1/words/batch", row.answer);
        button(QStringLiteral("saveButton"))->click();
        ASSERT_TRUE(test::waitUntil([this] { return view->appState()->lastResult().has_value(); }));
        // Lets the result pane replace the selector before its labels are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(visibleTexts(), row.texts);
        EXPECT_EQ(view->width(), 440);
        // The close fires at exactly 1200 ms of the manual clock: at 1199 ms `finished` is still
        // 0, and one more millisecond makes it 1.
        clock.advance(std::chrono::milliseconds(1199));
        EXPECT_EQ(finished, 0);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(ShareRootViewTest, UnauthorisedSaveKeepsTheSelectorOpen)
{
    translateSentence({QStringLiteral("weather"), QStringLiteral("nice")});
    view->selectedChips()->setChips({QStringLiteral("nice")});
    // A 401 answer leaves no result and sets saveError. The selector stays, and even 5 s on the
    // clock does not finish it.
    web.route("POST", "/api/v1/words/batch", Answer::json(401, "{}"));
    button(QStringLiteral("saveButton"))->click();
    ASSERT_TRUE(test::waitUntil([this] {
        return requestsTo(QStringLiteral("/api/v1/words/batch")).size() == 1 && !view->appState()->saving();
    }));
    EXPECT_FALSE(view->appState()->lastResult());
    EXPECT_TRUE(view->appState()->saveError());
    EXPECT_TRUE(qobject_cast<ChipSelectorView *>(view->currentPane()));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(finished, 0);
}

TEST_F(ShareRootViewTest, ClosingWhileLoadingFinishesAtOnce)
{
    signIn();
    // Stalled answers keep both requests pending, so translation is still loading when cancel is
    // clicked.
    web.route("POST", "/api/v1/translate", Answer::stall());
    web.route("POST", "/api/v1/sentence/chunk", Answer::stall());
    open(QStringLiteral("The weather is nice."));
    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<ChipSelectorView *>(view->currentPane()) != nullptr; }));
    EXPECT_TRUE(view->appState()->translationLoading());
    button(QStringLiteral("cancelButton"))->click();
    // The finish is synchronous: it is counted right after the click, with no event loop run.
    EXPECT_EQ(finished, 1);
    // The window goes while its requests still run.
    view.reset();
    // Runs the event loop after the view is gone, while the stalled requests are still open.
    test::spin(50);
}

TEST_F(ShareRootViewTest, SignedOutSaysSoInsideTheSelectorAndSendsNothing)
{
    open(QStringLiteral("The weather is nice."));
    ASSERT_TRUE(test::waitUntil([this] { return view->appState()->translationError().has_value(); }));
    EXPECT_TRUE(qobject_cast<ChipSelectorView *>(view->currentPane()));
    EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(ShareRootViewTest, TheWindowClosesWhenTheViewFinishes)
{
    // One blank item makes the controller show the empty pane, and its only push button is the one
    // clicked.
    ShareInput input;
    input.items.append({QStringLiteral(" "), {}});
    ShareViewController window(input);
    int done = 0;
    QObject::connect(&window, &ShareViewController::finished, [&done] { ++done; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(440, 560));
    window.rootView()->findChild<QPushButton *>()->click();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(window.isVisible());
}

// A pipe that stands for the standard input a parent program holds open.
class HeldPipe
{
public:
    // m_fds[0] is the read end and m_fds[1] the write end.
    HeldPipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~HeldPipe()
    {
        // Closes the write end before the read end. closeWriter skips an end already set to -1, so
        // closing twice is harmless.
        closeWriter();
        ::close(m_fds[0]);
    }
    int reader() const { return m_fds[0]; }
    // Fails the test unless write reports every byte as written.
    void write(const QByteArray &bytes) { EXPECT_EQ(::write(m_fds[1], bytes.constData(), size_t(bytes.size())), bytes.size()); }
    void closeWriter()
    {
        if (m_fds[1] >= 0)
            ::close(std::exchange(m_fds[1], -1));
    }
    // What is still unread in the pipe (the writer closed).
    QByteArray rest() const
    {
        QByteArray out;
        char chunk[256];
        ssize_t got = 0;
        // read returns 0 at end of file, which needs the writer closed, and -1 on error. Either
        // one ends the loop with what has been gathered so far.
        while ((got = ::read(m_fds[0], chunk, sizeof chunk)) > 0)
            out.append(chunk, qsizetype(got));
        return out;
    }

private:
    // -1 marks an end that is closed or was never opened.
    int m_fds[2] = {-1, -1};
};

// Takes any pane, including the one shown before a root view exists, and ignores visibility,
// unlike visibleTexts.
QStringList labelsOf(QWidget *pane)
{
    QStringList out;
    for (QLabel *label : pane->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            out << label->text();
    return out;
}

TEST_F(ShareRootViewTest, TheWindowShowsWhileStandardInputIsStillOpen)
{
    signIn();
    routeTranslation({QStringLiteral("weather")});
    HeldPipe input;
    ShareViewController window(dependencies());
    // With no arguments, the controller reads the text from the given descriptor.
    window.start({}, input.reader());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The writer has sent part of the text and holds the pipe open.
    input.write("  The weather ");
    // With the pipe still open, 200 ms gives no root view: only the preparing pane at 440 wide,
    // and no request.
    test::spin(200);
    EXPECT_EQ(window.rootView(), nullptr);
    ASSERT_TRUE(window.currentPane());
    EXPECT_EQ(labelsOf(window.currentPane()), QStringList{QStringLiteral("Hazırlanıyor…")});
    EXPECT_TRUE(window.currentPane()->isVisible());
    EXPECT_EQ(window.currentPane()->width(), 440);
    EXPECT_TRUE(web.requests().isEmpty());

    // Its end makes the text known: the whole of it is translated.
    input.write("is nice.\n");
    // Closing the writer gives end of file, so the whole text, trimmed to "The weather is nice.",
    // is translated.
    input.closeWriter();
    ASSERT_TRUE(test::waitUntil([&] { return window.rootView() && window.rootView()->isVisible(); }));
    EXPECT_EQ(window.rootView()->appState()->selectedText(), QStringLiteral("The weather is nice."));
    ASSERT_TRUE(test::waitUntil([this] { return requestsTo(QStringLiteral("/api/v1/translate")).size() == 1; }));
    EXPECT_TRUE(body(requestsTo(QStringLiteral("/api/v1/translate")).first())["text"] == "The weather is nice.");
    AppState *state = window.rootView()->appState();
    ASSERT_TRUE(test::waitUntil([state] { return state->translation() && !state->chipsLoading(); }));
}

TEST_F(ShareRootViewTest, ClosingWhileStandardInputIsOpenFinishesTheRequest)
{
    signIn();
    routeTranslation({QStringLiteral("weather")});
    HeldPipe input;
    ShareViewController window(dependencies());
    int done = 0;
    QObject::connect(&window, &ShareViewController::finished, [&done] { ++done; });
    window.start({}, input.reader());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The title bar's close, as the window manager delivers it.
    window.close();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(window.isVisible());
    // A text that comes after the close is not taken.
    input.write("The weather is nice.");
    input.closeWriter();
    test::spin(200);
    EXPECT_EQ(window.rootView(), nullptr);
    EXPECT_TRUE(web.requests().isEmpty());
    EXPECT_EQ(done, 1);
}

TEST_F(ShareRootViewTest, ArgumentsLeaveStandardInputUnread)
{
    signIn();
    routeTranslation({QStringLiteral("weather")});
    HeldPipe input;
    input.write("other");
    input.closeWriter();
    ShareViewController window(dependencies());
    // The arguments are joined with one space into "About: our company". The pipe is never read,
    // so rest() still returns "other".
    window.start({QStringLiteral("About: our"), QStringLiteral("company")}, input.reader());
    ASSERT_TRUE(window.rootView());
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return !window.rootView()->appState()->selectedText().isEmpty(); }));
    EXPECT_EQ(window.rootView()->appState()->selectedText(), QStringLiteral("About: our company"));
    AppState *state = window.rootView()->appState();
    ASSERT_TRUE(test::waitUntil([state] { return state->translation() && !state->chipsLoading(); }));
    EXPECT_EQ(input.rest(), QByteArray("other"));
}

} // namespace
