// The pipeline's own time from the end of a capture to the paste: the
// transcript handed over, the clean-up asked of the web service and checked,
// and the paste made. The speech engine, the network's far end and the paste
// are instant stand-ins (a loopback service that answers at once, a paste that
// only notes the moment), so the figure is what Norvel itself adds.

#include "backend/AgentCapabilities.h"
#include "backend/Keychain.h"
#include "backend/StoredAuth.h"
#include "coach/AgentController.h"
#include "platform/ClipboardPaste.h"
#include "platform/Preferences.h"

#include "support/FakeWebService.h"
#include "support/MemorySecretStore.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace norvel;
using norvel::test::FakeWebService;

namespace {

class InstantPaste final : public platform::ClipboardPaste
{
public:
    bool paste(const QString &text, Then) override
    {
        pastedAtNs = clock ? clock->nsecsElapsed() : 0;
        last = text;
        return true;
    }
    const QElapsedTimer *clock = nullptr;
    qint64 pastedAtNs = 0;
    QString last;
};

const QString raw = QStringLiteral("bugün saat üçte ekiple toplantı var ama ben şey biraz geç kalabilirim. "
                                   "raporun son halini öğle yemeğinden önce gönderirim");
const QByteArray cleanAnswer = QByteArrayLiteral(
    R"({"text":"<clean>Bugün saat üçte ekiple toplantı var ama biraz geç kalabilirim. Raporun son hâlini öğle yemeğinden önce gönderirim.</clean>"})");

void run(benchmark::State &state, bool cleanUp)
{
    test::MemorySecretStore secrets;
    FakeWebService web;
    if (!web.listen()) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    web.route("POST", "/api/v1/dictation/clean", FakeWebService::Answer::json(200, cleanAnswer));
    test::ScopedEnv env("NORVEL_API_BASE", web.origin().toUtf8());
    StoredAuth auth{QStringLiteral("id-token"), QDateTime::currentDateTimeUtc().addDays(1), QStringLiteral("u1"),
                    std::nullopt, std::nullopt};
    Keychain::save(dumpJson(auth.toJson()));
    auto &prefs = platform::Preferences::standard();
    prefs.setBool(QString::fromLatin1(AgentCapabilities::generateReplyKey), false);
    prefs.setBool(QString::fromLatin1(AgentCapabilities::dictationCleanKey), cleanUp);

    InstantPaste paste;
    AgentController::Dependencies deps;
    deps.accessibilityTrusted = [] { return true; };
    deps.clipboardPaste = &paste;
    AgentController controller(std::move(deps));
    QElapsedTimer clock;
    paste.clock = &clock;

    for (auto _ : state) {
        clock.start();
        // As the microphone hands a finished transcript over: on the next turn
        // of the event loop.
        bool done = false;
        platform::spawn(&controller, [&]() -> QCoro::Task<void> {
            co_await controller.onUtterance(raw);
            done = true;
        });
        test::waitUntil([&] { return done; }, 10000);
        state.SetIterationTime(double(paste.pastedAtNs) / 1e9);
        web.clearRequests();
    }
    if (paste.last.isEmpty())
        state.SkipWithError("nothing was pasted");
}

void BM_CaptureEndToPaste_CleanupOff(benchmark::State &state) { run(state, false); }
void BM_CaptureEndToPaste_ServiceCleanup(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_CaptureEndToPaste_CleanupOff)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureEndToPaste_ServiceCleanup)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
