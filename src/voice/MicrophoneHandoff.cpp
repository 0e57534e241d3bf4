// End of an utterance: the tail, send or discard, trimming, the recognition
// race and the filters on its transcript.
#include "voice/MicrophoneManager.h"

#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/SystemSounds.h"
#include "voice/DebugSwitch.h"
#include "voice/WhisperTranscriber.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <cmath>

namespace norvel {

using platform::Clock;

namespace {

// Capture continues 300 ms past the release before the utterance is finalized.
constexpr qint64 kTailMs = 300;
// Limit of 60 s on recognition, counted only from the moment the transcriber is warm.
constexpr qint64 kRecognitionTimeoutMs = 60'000;
// Kept after the last loud chunk: 6400 samples, 0.4 s at 16 kHz.
constexpr size_t kTrimTailSamples = 6400;

// Combining marks count as letters so that decomposed accented letters are not split into letter
// plus non-letter.
bool isLetterScalar(char32_t c)
{
    // The platform letter set of the filters: letters and combining marks.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

const QRegularExpression &whitespaceRun()
{
    // Compiled once and shared by both filters; C++ makes the static's initialization happen once.
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// User-perceived characters, as a reader counts them.
qsizetype graphemeCount(const QString &text)
{
    // Counts every boundary after position 0, the end of the text included; "ab" gives 2, and an e
    // followed by a combining accent gives 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

// Cuts only at grapheme boundaries, so no accented letter is split. If the text has fewer than
// count graphemes, the whole text is returned.
QString firstGraphemes(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    qsizetype pos = 0;
    while (n < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        pos = next;
        ++n;
    }
    return text.left(pos);
}

} // namespace

// Shared by the recognition task, the time-out task and m_recognition; whichever of the two tasks
// calls settle first wins.
struct RecognitionRace
{
    bool done = false;
    platform::CancelToken timeoutToken;
    std::function<void(QString)> onResult;

    // The first child to answer decides; the other's answer is dropped.
    void settle(std::optional<QString> text)
    {
        if (done)
            return;
        done = true;
        // Cancelling the token ends the time-out task's sleep; its later settle call is then a
        // no-op because done is set.
        timeoutToken.cancel();
        // Moved out so that the closure, and the sample copy it holds, is released and can never
        // run a second time.
        auto fn = std::move(onResult);
        if (fn)
            fn(text.value_or(QString()));
    }

    // The quit stopped the recognition: its words go nowhere, and the
    // utterance is not reported as one that was not understood.
    void abandon()
    {
        done = true;
        timeoutToken.cancel();
        onResult = nullptr;
    }
};

// Drops non-nested [..] and (..) spans, then collapses whitespace. For example, "[Music] hello
// (laughs)  there" becomes "hello there". An unmatched "(" is left in place.
QString MicrophoneManager::cleanTranscript(const QString &text)
{
    static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression parens(QStringLiteral("\\([^)]*\\)"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = text;
    s.replace(brackets, QStringLiteral(" "));
    s.replace(parens, QStringLiteral(" "));
    s.replace(whitespaceRun(), QStringLiteral(" "));
    return s.trimmed();
}

// Latin here means below U+0250 (ASCII through Latin Extended-B) or Latin Extended Additional.
// With 10 letters, 2 non-Latin gives 20 < 30 and passes, while 3 non-Latin gives 30 < 30 and
// fails. Text without letters fails.
bool MicrophoneManager::isExpectedScript(const QString &text)
{
    qsizetype letters = 0;
    qsizetype nonLatin = 0;
    for (char32_t c : text.toUcs4()) {
        if (!isLetterScalar(c))
            continue;
        ++letters;
        const bool latin = c < 0x0250 || (c >= 0x1E00 && c <= 0x1EFF);
        if (!latin)
            ++nonLatin;
    }
    if (letters == 0)
        return false;
    // nonLatin / letters < 0.3, in integers so that exactly 0.3 fails.
    return nonLatin * 10 < letters * 3;
}

// Matches the whole normalized text only. "Thanks for watching!" becomes "thanks for watching" and
// is rejected, but "thank you, see you" passes. Text with no letters at all, such as digits or
// punctuation only, also counts as a hallucination.
bool MicrophoneManager::isHallucinationPhrase(const QString &text)
{
    static const QSet<QString> phrases = {
        QStringLiteral("thank you"),
        QStringLiteral("thank you very much"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("thank you for watching"),
        QStringLiteral("thanks for watching the video"),
        QStringLiteral("please subscribe"),
        QStringLiteral("subscribe"),
        QStringLiteral("you"),
        QStringLiteral("abone ol"),
        QStringLiteral("abone olun"),
        QStringLiteral("abone olmayı unutmayın"),
        QStringLiteral("altyazı"),
        QStringLiteral("altyazı m k"),
        QStringLiteral("altyazı m k com"),
    };
    const QList<uint> scalars = text.toLower().toUcs4();
    QString kept;
    for (uint c : scalars) {
        if (isLetterScalar(c))
            kept += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        else
            kept += QLatin1Char(' ');
    }
    kept.replace(whitespaceRun(), QStringLiteral(" "));
    kept = kept.trimmed();
    if (kept.isEmpty())
        return true;
    return phrases.contains(kept);
}

// Peak and RMS are taken over all samples. voicedRatio is the share of whole 320-sample frames (20
// ms at 16 kHz) whose RMS exceeds 0.01, so a trailing partial frame is ignored. Below 320 samples
// the ratio stays 0, and empty input leaves all three at 0.
MicrophoneManager::AudioStats MicrophoneManager::audioStats(const std::vector<float> &samples)
{
    AudioStats stats;
    if (samples.empty())
        return stats;
    double sum = 0;
    for (float v : samples) {
        stats.peak = std::max(stats.peak, std::fabs(v));
        sum += static_cast<double>(v) * v;
    }
    stats.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    constexpr size_t frame = 320;
    const size_t frames = samples.size() / frame;
    if (frames == 0)
        return stats;
    size_t voiced = 0;
    for (size_t f = 0; f < frames; ++f) {
        double s = 0;
        for (size_t i = f * frame; i < (f + 1) * frame; ++i)
            s += static_cast<double>(samples[i]) * samples[i];
        if (std::sqrt(s / frame) > 0.01)
            ++voiced;
    }
    stats.voicedRatio = static_cast<double>(voiced) / static_cast<double>(frames);
    return stats;
}

void MicrophoneManager::finishOrStop()
{
    // Only a listening session is ended. The state is checked again after the tail, since a stop
    // or the size cap may have ended the session meanwhile.
    if (m_state != MicState::listening)
        return;
    // Capture goes on through the tail; the task holds the object until it ran.
    Clock::instance().callAfter(platform::Millis(kTailMs), this, [this] {
        if (m_state == MicState::listening)
            finishOrStopNow();
    });
}

// Sends only if the gate opened and at least 6000 samples (0.375 s, preroll and trailing quiet
// included) were kept; otherwise capture stops with a beep and onDiscarded, and onError names the
// input device.
void MicrophoneManager::finishOrStopNow()
{
    bool hasVoice = false;
    size_t count = 0;
    {
        std::lock_guard lock(m_bufferLock);
        hasVoice = m_hasVoice;
        if (hasVoice)
            count = m_samples.size();
    }
    if (hasVoice && count >= minUtteranceSamples) {
        nlog(QStringLiteral("[Agent.Mic] bas-konuş durdur — finalize (gönder)"));
        finalizeUtterance();
        if (captureCuesOn())
            platform::SystemSounds::play(QStringLiteral("Pop"));
        return;
    }
    nlog(QStringLiteral("[Agent.Mic] bas-konuş durdur — ses yok, sadece durduruluyor"));
    stopListening();
    if (onDiscarded)
        onDiscarded();
    platform::SystemSounds::beep();
    if (onError)
        onError(QStringLiteral("Ses algılanmadı — dinlenen mikrofon: ") + m_activeInputName
                + QStringLiteral(". Gönderilmedi."));
}

void MicrophoneManager::finalizeUtterance()
{
    if (m_state != MicState::listening)
        return;
    // The stream is stopped before the swap so that no tap call appends to the buffers after they
    // are taken.
    teardownEngine();
    qint64 lastBufferAt = 0;
    std::vector<float> samples;
    size_t voicedEnd = 0;
    {
        std::lock_guard lock(m_bufferLock);
        lastBufferAt = m_lastBufferAt;
        samples.swap(m_samples);
        voicedEnd = m_voicedEndIndex;
        clearBuffersLocked();
    }
    // Trims trailing quiet. For example, 48000 samples with voicedEnd 20000 become 26400; if
    // voicedEnd + 6400 is beyond the end, nothing is cut.
    samples.resize(std::min(voicedEnd + kTrimTailSamples, samples.size()));

    m_state = MicState::processing;
    if (onTranscribingStarted)
        onTranscribingStarted();

    const AudioStats stats = audioStats(samples);
    // Seconds since the last tap buffer arrived; above 1 s the log line marks that the stream had
    // stopped early.
    const double gap = static_cast<double>(Clock::instance().monotonicMs() - lastBufferAt) / 1000.0;
    const QString tail = gap > 1.0 ? QStringLiteral("  ← AKIŞ %1s ÖNCE DURMUŞ").arg(gap, 0, 'f', 1) : QString();
    nlog(QStringLiteral("[Agent.Mic] finalize: %1 örnek (~%2s) peak=%3 rms=%4 sesli=%5% → Whisper%6")
             .arg(samples.size())
             .arg(static_cast<double>(samples.size()) / targetRate, 0, 'f', 1)
             .arg(static_cast<double>(stats.peak), 0, 'f', 3)
             .arg(static_cast<double>(stats.rms), 0, 'f', 4)
             .arg(stats.voicedRatio * 100, 0, 'f', 0)
             .arg(tail));

    auto race = std::make_shared<RecognitionRace>();
    QPointer<MicrophoneManager> weak(this);
    // The closure owns its own sample copy for handleResult, and the QPointer drops the result if
    // the manager is gone by then.
    race->onResult = [weak, samples](QString text) mutable {
        if (weak)
            weak->handleResult(std::move(samples), std::move(text));
    };
    std::shared_ptr<WhisperTranscriber> transcriber = m_transcriber;
    // Without a transcriber the race settles at once with empty text, so handleResult reports it
    // as not understood.
    if (!transcriber) {
        race->settle(std::nullopt);
        return;
    }
    // Held only weakly, so isRecognizing turns false once both tasks have released the race.
    m_recognition = race;
    platform::spawn(transcriber.get(), [transcriber, samples, race] { return recognize(transcriber, samples, race); });
    platform::spawn(transcriber.get(), [transcriber, race] { return timeOut(transcriber, race); });
}

QCoro::Task<void> MicrophoneManager::recognize(std::shared_ptr<WhisperTranscriber> transcriber,
                                               std::vector<float> samples, std::shared_ptr<RecognitionRace> race)
{
    std::optional<QString> text;
    try {
        auto task = transcriber->transcribe(std::move(samples));
        text = co_await std::move(task);
    } catch (...) {
        // Any failure of transcription is treated like an empty transcript.
        text.reset();
    }
    // Whatever came of it, nothing is pasted or sent once the quit began.
    if (transcriber->isStoppedForQuit()) {
        race->abandon();
        co_return;
    }
    race->settle(std::move(text));
}

QCoro::Task<void> MicrophoneManager::timeOut(std::shared_ptr<WhisperTranscriber> transcriber,
                                             std::shared_ptr<RecognitionRace> race)
{
    // Model loading time is excluded from the 60 s limit.
    auto warm = transcriber->waitUntilWarm();
    co_await std::move(warm);
    if (race->done)
        co_return;
    auto sleep = Clock::instance().sleepFor(platform::Millis(kRecognitionTimeoutMs), race->timeoutToken);
    co_await std::move(sleep);
    // Reached when the sleep ends, whether it ran out or was cancelled; it does nothing if the
    // recognition already settled.
    race->settle(std::nullopt);
}

// The manager becomes idle before the filters run, so a new utterance can start at once. The
// filters run in order: empty, wrong script, then hallucination. Each rejection dumps the audio if
// enabled, beeps and reports through onError.
void MicrophoneManager::handleResult(std::vector<float> samples, QString text)
{
    m_state = MicState::idle;
    const QString cleaned = cleanTranscript(text);
    if (cleaned.isEmpty()) {
        nlog(QStringLiteral("[Agent.Mic] Whisper boş/zaman aşımı"));
        reportNotUnderstood(samples, QStringLiteral("bos"));
        return;
    }
    if (!isExpectedScript(cleaned)) {
        nlog(QStringLiteral("[Agent.Mic] TR/EN dışı script — atlandı: ") + firstGraphemes(cleaned, 40));
        reportNotUnderstood(samples, QStringLiteral("script"));
        return;
    }
    if (isHallucinationPhrase(cleaned)) {
        nlog(QStringLiteral("[Agent.Mic] halüsinasyon ifadesi — atlandı: ") + cleaned);
        reportNotUnderstood(samples, QStringLiteral("halusinasyon"));
        return;
    }
    nlog(QStringLiteral("[Agent.Mic] transcript (%1 karakter): ").arg(graphemeCount(cleaned)) + cleaned);
    // The trimmed samples are handed on before the transcript itself.
    if (onCapturedAudio)
        onCapturedAudio(samples, targetRate);
    if (onUtteranceComplete)
        onUtteranceComplete(cleaned);
}

void MicrophoneManager::reportNotUnderstood(const std::vector<float> &samples, const QString &reason)
{
    dumpRejectedAudio(samples, reason);
    platform::SystemSounds::beep();
    if (onError)
        onError(QStringLiteral("Konuşma anlaşılamadı — dinlenen mikrofon: ") + m_activeInputName
                + QStringLiteral(". Gönderilmedi."));
}

std::optional<QString> MicrophoneManager::dumpRejectedAudio(const std::vector<float> &samples, const QString &reason)
{
    // Returns no path for empty audio, with the debug switch off, or when writing fails; the file
    // name is built from the current epoch seconds and the reason.
    if (samples.empty() || !DebugSwitch::isOn())
        return std::nullopt;
    const QString path = DebugSwitch::folder() + QStringLiteral("/norvel-fail-")
                         + QString::number(QDateTime::currentSecsSinceEpoch()) + QStringLiteral("-") + reason
                         + QStringLiteral(".wav");
    QString error;
    if (!DebugSwitch::writeWav16(path, samples, static_cast<int>(targetRate), &error)) {
        nlog(QStringLiteral("[Agent.Mic] ses dökümü yazılamadı: ") + error);
        return std::nullopt;
    }
    nlog(QStringLiteral("[Agent.Mic] reddedilen ses yazıldı: ") + path);
    return path;
}

} // namespace norvel
