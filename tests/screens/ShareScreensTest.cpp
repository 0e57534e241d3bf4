/*
 * Renders each pane of the share window with canned service answers, saves a picture of it for
 * review, and checks that its labels reach 4.5:1 contrast and its content is 440 pixels wide.
 * open() builds a fresh view with a newly stored session and with translate and chunk calls that
 * finish at once. The test then moves the view into the wanted state before check() captures it.
 */
#include "share/ShareRootView.h"
#include "share/ShareViewController.h"
#include "translate/ChipSelection.h"

#include "Screens.h"
#include "support/TestUtil.h"
#include "translate/PopupFixture.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace norvel;
using namespace norvel::test;

namespace {

class ShareScreensTest : public PopupFixture
{
protected:
    // The share window's content with instant stand-ins for the service.
    ShareRootView &open(const QString &text, std::optional<QString> problem = std::nullopt)
    {
        // The keychain is reset and emptied before signIn, so no session from an earlier open
        // carries over.
        Keychain::resetForTesting();
        Keychain::remove();
        signIn();
        AppState::Dependencies deps;
        deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
        deps.permissionMonitor = new PermissionMonitor([] { return true; });
        deps.preferences = prefs.get();
        // Both calls complete at once with fixed results, so each pane fills without a network and
        // without timing.
        deps.services.translate = [](TranslateRequest, QString, platform::CancelToken) -> QCoro::Task<TranslateResponse> {
            co_return TranslateResponse{QStringLiteral("Bugün hava çok güzel, yürüyüşe çıkalım."), QStringLiteral("en"),
                                        QStringLiteral("tr")};
        };
        deps.services.chunkSentence = [](SentenceChunkRequest, QString,
                                          platform::CancelToken) -> QCoro::Task<SentenceChunkResponse> {
            SentenceChunkResponse r;
            for (const char *w : {"weather", "lovely", "go for a walk"})
                r.chunks.push_back(SentenceChunkItem{QString::fromLatin1(w), QStringLiteral("word"), 0, 1, std::nullopt, QStringLiteral("llm")});
            co_return r;
        };
        // Assigning to view destroys the one from the previous open; the close callback does
        // nothing.
        view = std::make_unique<ShareRootView>(text, [] {}, std::move(deps), speech.get(), std::move(problem));
        view->show();
        return *view;
    }

    void check(const char *name)
    {
        saveScreen(view.get(), QString::fromLatin1(name));
        QString worst;
        // The failure message carries the worst label and its two colours.
        EXPECT_GE(lowestLabelContrast(view.get(), &worst), 4.5) << worst.toStdString();
        EXPECT_EQ(view->width(), 440);
    }

    std::unique_ptr<ShareRootView> view;
};

TEST_F(ShareScreensTest, EveryPane)
{
    {
        // The window before its text is known (standard input still open).
        AppState::Dependencies deps;
        deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
        deps.permissionMonitor = new PermissionMonitor([] { return true; });
        deps.preferences = prefs.get();
        // Built with no text, the controller shows its waiting pane; it is scoped to this block,
        // so it is gone before open() builds the next view.
        ShareViewController window(std::move(deps), speech.get());
        window.show();
        saveScreen(&window, QStringLiteral("share-waiting"));
        QString worst;
        EXPECT_GE(lowestLabelContrast(&window, &worst), 4.5) << worst.toStdString();
        // The width is taken from the current pane rather than from the controller window around
        // it.
        EXPECT_EQ(window.currentPane()->width(), 440);
    }

    open(QStringLiteral("The weather is lovely today, let's go for a walk."));
    // A chip is chosen only once the chunk call has filled the candidates, so the selection lands
    // on a real chip.
    ASSERT_TRUE(waitUntil([this] { return !view->appState()->candidateChips().isEmpty(); }));
    view->selectedChips()->setChips({QStringLiteral("weather")});
    check("share-selector");

    // A single space stands for shared text that is blank.
    open(QStringLiteral(" "));
    check("share-empty");
    // No text together with a reason gives the refused pane.
    open(QString(), QStringLiteral("Yalnızca http ve https bağlantıları paylaşılabilir."));
    check("share-refused");

    WordsBatchResponse cached;
    cached.cached = true;
    const struct {
        const char *name;
        BatchSubmitResult result;
    } results[] = {
        {"share-saved", BatchSubmitResult::success(WordsBatchResponse{})},
        {"share-saved-cached", BatchSubmitResult::success(cached)},
        {"share-failed", BatchSubmitResult::failure(QStringLiteral("HTTP 500: sunucu hatası"))},
    };
    // Each result gets its own fresh view, so one setLastResult never leaks into the next picture;
    // the trace names the pane on failure.
    for (const auto &r : results) {
        SCOPED_TRACE(r.name);
        open(QStringLiteral("The weather is lovely."));
        view->appState()->setLastResult(r.result);
        check(r.name);
    }
}

} // namespace
