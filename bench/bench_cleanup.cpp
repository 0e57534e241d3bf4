// Cost of the checks that run on every dictated utterance: the plausibility
// test and the sentence-preserving merge of a model's clean-up, the sentence
// counts of the log line, and Turkish/English detection.

#include "backend/LanguageDetector.h"
#include "backend/LocalAI.h"

#include <benchmark/benchmark.h>

using namespace norvel;

namespace {

struct Utterance
{
    QString raw, cleaned;
};

// A typical push-to-talk utterance: three Turkish sentences, one of them
// numbered, with recognition slips the model repaired.
Utterance turkish()
{
    return {QStringLiteral("1. bugün saat üçte ekiple toplantı var ama ben şey biraz geç kalabilirim. "
                           "raporun son halini öğle yemeğinden önce gönderirim. "
                           "müşteri de sunumu görmek istiyor galiba"),
            QStringLiteral("1) Bugün saat üçte ekiple toplantı var ama biraz geç kalabilirim. "
                           "Raporun son hâlini öğle yemeğinden önce gönderirim. "
                           "Müşteri de sunumu görmek istiyor galiba.")};
}

// The same length in English: plain ASCII takes the short path through the
// character walk.
Utterance english()
{
    return {QStringLiteral("so i think we should uh move the release to friday. the tests are still failing on "
                           "the build machine. can you check the logs when you have a minute"),
            QStringLiteral("So I think we should move the release to Friday. The tests are still failing on the "
                           "build machine. Can you check the logs when you have a minute?")};
}

// A long dictation: the Turkish utterance five times, with one sentence the
// model dropped.
Utterance longTurkish()
{
    Utterance u;
    const Utterance t = turkish();
    for (int i = 0; i < 5; ++i) {
        u.raw += t.raw + QStringLiteral(". ");
        u.cleaned += (i == 2 ? t.cleaned.section(QStringLiteral(". "), 0, 1) + QStringLiteral(".") : t.cleaned)
                     + QLatin1Char(' ');
    }
    return u;
}

// What the dictation path does with an accepted answer.
void acceptance(benchmark::State &state, Utterance u)
{
    for (auto _ : state) {
        const bool ok = LocalAI::looksLikeCleanup(u.cleaned, u.raw);
        QString pasted = ok ? LocalAI::mergePreservingSentences(u.cleaned, u.raw) : u.raw;
        int restored = LocalAI::sentenceCount(pasted) - LocalAI::sentenceCount(u.cleaned);
        benchmark::DoNotOptimize(pasted);
        benchmark::DoNotOptimize(restored);
    }
}

void plausibility(benchmark::State &state, Utterance u)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalAI::looksLikeCleanup(u.cleaned, u.raw));
}

void merge(benchmark::State &state, Utterance u)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalAI::mergePreservingSentences(u.cleaned, u.raw));
}

void detect(benchmark::State &state, QString text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LanguageDetector::detect(text));
}
} // namespace

BENCHMARK_CAPTURE(acceptance, turkish, turkish());
BENCHMARK_CAPTURE(acceptance, english, english());
BENCHMARK_CAPTURE(acceptance, long_turkish, longTurkish());
BENCHMARK_CAPTURE(plausibility, turkish, turkish());
BENCHMARK_CAPTURE(merge, turkish, turkish());
BENCHMARK_CAPTURE(merge, long_turkish, longTurkish());

// Decided by a Turkish letter; too short to ask; and the two that reach the
// recogniser (Turkish typed without its letters, and English).
BENCHMARK_CAPTURE(detect, turkish_letters, turkish().raw);
BENCHMARK_CAPTURE(detect, short_text, QStringLiteral("Merhaba nasilsin"));
BENCHMARK_CAPTURE(detect, recogniser_turkish, QStringLiteral("Yarin sabah erkenden kalkip isten once spor salonuna gidecegim"));
BENCHMARK_CAPTURE(detect, recogniser_english, english().cleaned);

BENCHMARK_MAIN();
