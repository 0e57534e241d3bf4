// Translate hot key to popup shown: the delegate's handler reads the selection
// of a focused text window over the accessibility bus (the window is this
// process's own, which serves the bus from its event loop as any Qt program
// does), hands it to the model, whose web service is an instant stand-in, and
// shows the popup. Needs an X server and a session bus: without a display the
// program runs itself again inside tests/support/isolated-run.

#include "app/AppDelegate.h"
#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "translate/AppState.h"
#include "translate/PopupController.h"

#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

using namespace norvel;

namespace {

AppState *modelWithInstantService()
{
    AppState::Dependencies deps;
    deps.authManager = new AuthManager(QStringLiteral("http://127.0.0.1:9"), [](const QUrl &) { return true; });
    deps.services.translate = [](TranslateRequest request, QString, platform::CancelToken) -> QCoro::Task<TranslateResponse> {
        co_return TranslateResponse{QStringLiteral("merhaba dünya"), request.sourceLang, request.targetLang};
    };
    deps.services.chunkSentence = [](SentenceChunkRequest request, QString,
                                     platform::CancelToken) -> QCoro::Task<SentenceChunkResponse> {
        SentenceChunkResponse response;
        response.sentence = request.sentence;
        co_return response;
    };
    deps.services.resolveOwnProvider = [](const QString &) { return std::optional<LocalAI::Config>(); };
    return new AppState(std::move(deps));
}

void BM_HotkeyToPopupShown(benchmark::State &state)
{
    test::MemorySecretStore store;
    StoredAuth session;
    session.idToken = QStringLiteral("bench-token");
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(365);
    session.userId = QStringLiteral("bench-user");
    Keychain::save(session.encode());

    AppDelegate delegate(modelWithInstantService());
    PopupController *popup = delegate.popup();
    popup->setAppState(delegate.appState());

    QPlainTextEdit edit;
    edit.setPlainText(QStringLiteral("Hello world. This is a test! Next one"));
    QTextCursor cursor(edit.document());
    cursor.setPosition(0);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    edit.resize(600, 200);
    edit.move(100, 100);
    edit.show();

    bool shown = false;
    QObject::connect(popup, &PopupController::shown, [&] { shown = true; });
    // A first press outside the timing: the program joins the accessibility
    // bus and the reader connects to it.
    edit.activateWindow();
    test::waitUntil([&] { return edit.isActiveWindow(); });
    test::waitUntil([&] {
        shown = false;
        popup->hide();
        edit.activateWindow();
        test::waitUntil([&] { return edit.isActiveWindow(); });
        delegate.handleHotkey();
        test::waitUntil([&] { return shown; });
        return delegate.appState()->selectedText() == QStringLiteral("Hello world");
    }, 15000);

    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        popup->hide();
        edit.activateWindow();
        test::waitUntil([&] { return edit.isActiveWindow(); });
        shown = false;
        state.ResumeTiming();

        delegate.handleHotkey();
        test::waitUntil([&] { return shown; });
        if (delegate.appState()->selectedText() != QStringLiteral("Hello world"))
            ++failed;
    }
    state.counters["missed_selection"] = failed;
}
BENCHMARK(BM_HotkeyToPopupShown)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("NORVEL_BENCH_ISOLATED")) {
        setenv("NORVEL_BENCH_ISOLATED", "1", 1);
        std::vector<char *> args{const_cast<char *>(NORVEL_ISOLATED_RUN), const_cast<char *>("--x11"),
                                 const_cast<char *>("--keyring"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(NORVEL_ISOLATED_RUN, args.data());
        return 1;
    }
    // This process's window is the one whose selection is read.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
