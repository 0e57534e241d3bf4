/*
 * Checks how WhisperTranscriber picks, locates, loads, warms and runs a speech model, with a
 * scripted recognition engine in place of the real one. Every test starts from an empty model
 * folder and cleared preferences, then arranges files on disk and preference keys before calling
 * the transcriber. Log lines are captured through a sink so tests can assert on the exact text.
 * The shared RecognitionScript records each download, pipeline, detection and decoding call, and
 * its gates hold a step open so tests can act while a load or warm-up is still running.
 */
#include "voice/ScriptedRecognitionEngine.h"
#include "voice/WhisperTranscriber.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

using namespace norvel;
using norvel::platform::Preferences;

namespace {

// Catalogue variants, in the order the catalogue lists them; each doubles as the folder-name
// suffix and the preference value.
const QString kSmall = QStringLiteral("large-v3_947MB");
const QString kFull = QStringLiteral("large-v3_turbo");
const QString kTurbo = QStringLiteral("large-v3-v20240930_turbo");

// Dereferences the optional without a check, so callers pass only catalogue variants.
QString folderOf(const QString &variant)
{
    return *WhisperTranscriber::modelFolder(variant);
}

// Root folder that resetWorld wipes; the expected model folders in the catalogue test sit under
// it.
QString modelsRoot()
{
    return platform::Paths::documents() + QStringLiteral("/huggingface");
}

// Clears every installed model and every preference, so the selection and load state of one case
// cannot leak into the next.
void resetWorld()
{
    QDir(modelsRoot()).removeRecursively();
    Preferences::standard().removeAll();
}

// Runs a task in the background and tells when it has ended.
struct Tracked
{
    // Set only after error is stored, so a waiter that sees done also sees any failure.
    bool done = false;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<void> track(QCoro::Task<T> task, std::shared_ptr<Tracked> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

// The task returned by track is not awaited; callers poll the shared state, which stays alive
// through the coroutine's own copy of the pointer.
template<typename T>
std::shared_ptr<Tracked> start(QCoro::Task<T> task)
{
    auto state = std::make_shared<Tracked>();
    track(std::move(task), state);
    return state;
}

QString errorText(const std::exception_ptr &error)
{
    return describeException(error);
}

// Each end becomes one segment that starts at 0.0, so an empty list gives a result with text but
// no segments.
platform::TranscriptionResult result(const QString &text, QList<double> ends)
{
    platform::TranscriptionResult r;
    r.text = text;
    for (double end : ends)
        r.segments.append({0.0, end, {}});
    return r;
}

// Gives each test a fresh transcriber over a new script and collects every log line.
class WhisperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetWorld();
        // Log lines may arrive off the test thread, so every access to m_lines goes through
        // m_mutex.
        platform::Log::setSink([this](const QString &line) {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
        script = std::make_shared<test::RecognitionScript>();
        transcriber = std::make_unique<WhisperTranscriber>(std::make_shared<test::ScriptedRecognitionEngine>(script));
    }
    void TearDown() override
    {
        // The transcriber is destroyed before the sink is removed, so lines logged during its
        // teardown still reach a live sink that points at this fixture.
        transcriber.reset();
        platform::Log::setSink(nullptr);
    }

    QStringList lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clearLines()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    bool logged(const QString &line) { return lines().contains(line); }
    bool loggedStartingWith(const QString &prefix)
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString &l) { return l.startsWith(prefix); });
    }

    // Writes a model file plus config.json, the marker without which a folder does not count as
    // installed.
    void installOnDisk(const QString &variant)
    {
        test::writeModelFile(folderOf(variant), QStringLiteral("model.bin"), 10);
        test::writeModelFile(folderOf(variant), QStringLiteral("config.json"), 2);
    }
    // The preference key the transcriber reads to find the chosen variant.
    void choose(const QString &variant) { Preferences::standard().setString(QStringLiteral("norvel.whisper.model"), variant); }

    std::shared_ptr<test::RecognitionScript> script;
    std::unique_ptr<WhisperTranscriber> transcriber;

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

// ---- catalogue and model folders ----

TEST_F(WhisperTest, CatalogueOrderAndFoldersOnlyForItsVariants)
{
    // The catalogue order fixed here (kSmall, kFull, kTurbo) is the order the fallback selection
    // walks.
    const auto &rows = WhisperTranscriber::catalog();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].variant, kSmall);
    EXPECT_EQ(rows[0].title, QStringLiteral("Dengeli — large-v3 (sıkıştırılmış)"));
    EXPECT_DOUBLE_EQ(rows[0].approxGigabytes, 0.9);
    EXPECT_EQ(rows[1].variant, kFull);
    EXPECT_EQ(rows[2].variant, kTurbo);
    EXPECT_EQ(rows[2].id(), kTurbo);
    EXPECT_EQ(WhisperTranscriber::defaultTerms().size(), 283);
    EXPECT_EQ(WhisperTranscriber::defaultTerms().split(QStringLiteral(", ")).size(), 33);

    EXPECT_EQ(folderOf(kSmall), platform::Paths::documents()
                                    + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/openai_whisper-")
                                    + kSmall);
    // Rejected: an empty name, path escapes, an absolute path, and a case variant, which shows
    // matching is case-sensitive.
    for (const QString &bad : {QStringLiteral(""), QStringLiteral("../x"), QStringLiteral("large-v3_947MB/../.."),
                              QStringLiteral("/etc"), QStringLiteral("LARGE-V3_947MB")}) {
        EXPECT_FALSE(WhisperTranscriber::modelFolder(bad)) << bad.toStdString();
        EXPECT_FALSE(WhisperTranscriber::installedBytes(bad)) << bad.toStdString();
    }
    // A variant outside the catalogue deletes nothing.
    QDir().mkpath(modelsRoot() + QStringLiteral("/models/keep"));
    EXPECT_NO_THROW(WhisperTranscriber::deleteModel(QStringLiteral("../../keep")));
    EXPECT_TRUE(QDir(modelsRoot() + QStringLiteral("/models/keep")).exists());
}

TEST_F(WhisperTest, SelectedModelAndInstalledBytesTable)
{
    struct File
    {
        QString variant;
        QString name;
        qint64 size;
        bool complete = true; // the folder has its marker
    };
    struct Row
    {
        const char *what;
        std::optional<QString> preference;
        bool preferenceIsBool;
        QList<File> files;
        std::optional<QString> selected;
    };
    // A preference naming a catalogue variant wins even with no files on disk; otherwise the first
    // installed variant in catalogue order is chosen, counting only folders that have the marker.
    const QList<Row> rows = {
        {"preference names a row", kFull, false, {}, kFull},
        {"unknown variant falls back to the first installed", QStringLiteral("tiny"), false,
         {{kTurbo, QStringLiteral("a.bin"), 5}}, kTurbo},
        {"not a string falls back", std::nullopt, true, {{kTurbo, QStringLiteral("a.bin"), 5}}, kTurbo},
        {"empty files count as installed", std::nullopt, false,
         {{kFull, QStringLiteral("a.bin"), 0}, {kTurbo, QStringLiteral("b.bin"), 7}}, kFull},
        {"catalogue order decides", std::nullopt, false,
         {{kTurbo, QStringLiteral("b.bin"), 7}, {kSmall, QStringLiteral("sub/.hidden"), 1}}, kSmall},
        {"a download under way is no model", std::nullopt, false,
         {{kSmall, QStringLiteral("ggml.bin.part"), 7, false}, {kTurbo, QStringLiteral("b.bin"), 7}}, kTurbo},
        {"nothing chosen and nothing on disk", std::nullopt, false, {}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Wiped per row, so files and preferences from earlier rows cannot affect the selection.
        resetWorld();
        if (row.preference)
            choose(*row.preference);
        if (row.preferenceIsBool)
            Preferences::standard().setBool(QStringLiteral("norvel.whisper.model"), true);
        for (const File &f : row.files) {
            test::writeModelFile(folderOf(f.variant), f.name, f.size);
            if (f.complete)
                test::writeModelFile(folderOf(f.variant), QStringLiteral("config.json"), 2);
        }
        const auto selected = WhisperTranscriber::selectedModel();
        // Maps the selected row to its variant so a missing selection compares as nullopt.
        EXPECT_EQ(selected ? std::optional<QString>(selected->variant) : std::nullopt, row.selected);
    }

    resetWorld();
    // installedBytes stays empty until the folder exists, holds a file and has its marker.
    EXPECT_FALSE(WhisperTranscriber::installedBytes(kSmall)); // no folder
    QDir().mkpath(folderOf(kSmall) + QStringLiteral("/only/folders"));
    EXPECT_FALSE(WhisperTranscriber::installedBytes(kSmall)); // no file with a size
    test::writeModelFile(folderOf(kSmall), QStringLiteral("empty.bin"), 0);
    EXPECT_FALSE(WhisperTranscriber::installedBytes(kSmall)); // files, but no marker yet
    test::writeModelFile(folderOf(kSmall), QStringLiteral("config.json"), 0);
    // The marker itself is zero bytes here, and so is empty.bin, so the total is 0 rather than
    // empty.
    EXPECT_EQ(WhisperTranscriber::installedBytes(kSmall), 0);
    test::writeModelFile(folderOf(kSmall), QStringLiteral(".hidden"), 4);
    test::writeModelFile(folderOf(kSmall), QStringLiteral("only/folders/deep.bin"), 5);
    // Hidden and nested files count: 0 + 0 + 4 + 5 gives 9.
    EXPECT_EQ(WhisperTranscriber::installedBytes(kSmall), 9);
}

TEST_F(WhisperTest, DeleteModelRemovesTheFolderAndLogs)
{
    // Two models are installed so the test can show that deleting one leaves the other folder in
    // place.
    installOnDisk(kSmall);
    installOnDisk(kFull);
    WhisperTranscriber::deleteModel(kSmall);
    EXPECT_FALSE(QFileInfo::exists(folderOf(kSmall)));
    EXPECT_TRUE(QFileInfo::exists(folderOf(kFull)));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] model silindi: large-v3_947MB")));
}

// ---- loading ----

TEST_F(WhisperTest, NoModelChosenFailsTheLoad)
{
    // No preference and no files means there is nothing to select, so preload fails before any
    // download.
    const auto error = test::awaitError(transcriber->preload());
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError &e) {
        EXPECT_EQ(e.domain(), QStringLiteral("Norvel.Whisper"));
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_EQ(errorText(error), QStringLiteral("Konuşma modeli seçilmedi."));
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::failed(QStringLiteral("Konuşma modeli seçilmedi.")));
    EXPECT_TRUE(logged(QStringLiteral(
        "[Agent.Whisper] Scripted yükleme hatası: Error Domain=Norvel.Whisper Code=1 \"Konuşma modeli seçilmedi.\"")));
    // The failure happens before the load is timed, so no boot timing line appears.
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("[Agent.Boot] whisper yükleme")));
    EXPECT_TRUE(script->downloads.isEmpty());
    EXPECT_FALSE(transcriber->isReady());
}

TEST_F(WhisperTest, ModelOnDiskLoadsWithoutDownload)
{
    choose(kSmall);
    installOnDisk(kSmall);
    QList<double> progress;
    QList<WhisperTranscriber::LoadState> states;
    // Records the state at each change signal, which gives the order of transitions.
    QObject::connect(transcriber.get(), &WhisperTranscriber::loadStateChanged,
                     [&] { states.append(transcriber->loadState()); });
    test::await(transcriber->preload([&](double p) { progress.append(p); }));
    // No download step reports fractions, so the only progress is the final 1.0.
    EXPECT_EQ(progress, QList<double>({1.0}));
    EXPECT_TRUE(script->downloads.isEmpty());
    ASSERT_EQ(script->pipelines.size(), 1);
    EXPECT_EQ(script->pipelines[0].model, kSmall);
    EXPECT_EQ(script->pipelines[0].modelFolder, folderOf(kSmall));
    EXPECT_TRUE(script->pipelines[0].verbose);
    EXPECT_FALSE(script->pipelines[0].download);
    // The downloading state is entered even when the download step is skipped.
    EXPECT_EQ(states, QList<WhisperTranscriber::LoadState>({WhisperTranscriber::LoadState::downloading(),
                                                            WhisperTranscriber::LoadState::ready()}));
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] model diskte — indirme adımı atlandı")));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] Scripted hazır: large-v3_947MB")));
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("[Agent.Boot] whisper yükleme: ")));

    // Loaded: the next preload does nothing but log.
    test::await(transcriber->preload());
    EXPECT_EQ(script->pipelines.size(), 1);
}

TEST_F(WhisperTest, FolderWithoutMarkerIsDownloadedAgain)
{
    choose(kTurbo);
    // A model file without config.json counts as not installed, so the variant is fetched again.
    test::writeModelFile(folderOf(kTurbo), QStringLiteral("model.bin"), 3);
    QList<double> progress;
    test::await(transcriber->preload([&](double p) { progress.append(p); }));
    EXPECT_EQ(script->downloads, QStringList{kTurbo});
    // The scripted download's reports end at 1.0, and the load adds its own final 1.0, the same
    // single value the on-disk case reports.
    EXPECT_EQ(progress, QList<double>({0.25, 0.5, 1.0, 1.0}));
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::ready());
}

TEST_F(WhisperTest, TwoPreloadsShareOneLoad)
{
    choose(kSmall);
    // The gate holds the download open so the second preload arrives while the first is still in
    // flight.
    script->downloadGate = std::make_shared<test::Gate>();
    auto first = start(transcriber->preload());
    auto second = start(transcriber->preload());
    // Lets both calls reach the shared load before checking that only one download started.
    test::spin(20);
    EXPECT_EQ(script->downloads.size(), 1);
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::downloading());
    script->downloadGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(script->downloads.size(), 1);
    EXPECT_EQ(script->pipelines.size(), 1);
}

TEST_F(WhisperTest, FailedLoadIsRetriedByTheNextCall)
{
    choose(kSmall);
    // The scripted pipeline fails once with this message; the next attempt succeeds.
    script->pipelineFailures = {QStringLiteral("model bozuk")};
    script->pipelineGate = std::make_shared<test::Gate>();
    auto first = start(transcriber->preload());
    // transcribe with nothing loaded joins the load already in flight instead of starting another.
    auto waiter = start(transcriber->transcribe(std::vector<float>(16000, 0.0f)));
    script->pipelineGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return first->done && waiter->done; }));
    // Both callers of the shared load get its failure.
    EXPECT_EQ(errorText(first->error), QStringLiteral("model bozuk"));
    EXPECT_EQ(errorText(waiter->error), QStringLiteral("model bozuk"));
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::failed(QStringLiteral("model bozuk")));
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] Scripted yükleme hatası: model bozuk")));

    test::await(transcriber->preload());
    EXPECT_EQ(script->pipelines.size(), 2);
    EXPECT_EQ(script->downloads.size(), 1); // the first load's download completed the folder
    EXPECT_TRUE(transcriber->isReady());
}

TEST_F(WhisperTest, LoadEndingAfterUnloadIsDropped)
{
    choose(kSmall);
    installOnDisk(kSmall);
    installOnDisk(kFull);
    // Holds pipeline creation open so the unload lands after the load has started but before it
    // ends.
    script->pipelineGate = std::make_shared<test::Gate>();
    auto stale = start(transcriber->preload());
    test::spin(10);
    transcriber->unload();
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] pipeline bırakıldı (model değişimi)")));
    choose(kFull);
    script->pipelineGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return stale->done; }));
    EXPECT_FALSE(transcriber->isReady());
    // The stale load finishes, but its pipeline is discarded and the state goes back to idle
    // rather than ready.
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::idle());
    EXPECT_FALSE(logged(QStringLiteral("[Agent.Whisper] Scripted hazır: large-v3_947MB")));

    test::await(transcriber->preload());
    ASSERT_EQ(script->pipelines.size(), 2);
    EXPECT_EQ(script->pipelines[1].model, kFull);
    EXPECT_TRUE(transcriber->isReady());
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::ready());
}

// A download that completes although its load was abandoned meanwhile (the
// last bytes were in before the cancel) starts no server for it.
TEST_F(WhisperTest, ADownloadThatOutranItsCancelStartsNoPipeline)
{
    choose(kSmall);
    script->downloadGate = std::make_shared<test::Gate>();
    // Makes the scripted download finish even after a cancel, as if the last bytes arrived first.
    script->downloadOutrunsCancel = true;
    auto abandoned = start(transcriber->preload());
    ASSERT_TRUE(test::waitUntil([&] { return script->downloads.size() == 1; }));
    transcriber->unload();
    script->downloadGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return abandoned->done; }));
    // The abandoned load ends with an error and never reaches pipeline creation.
    EXPECT_TRUE(abandoned->error);
    EXPECT_TRUE(script->pipelines.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Whisper] Scripted yükleme bırakıldı (model değişimi)")));
    EXPECT_EQ(transcriber->loadState(), WhisperTranscriber::LoadState::idle());
}

// ---- transcription ----

TEST_F(WhisperTest, TwoPassesTable)
{
    struct Row
    {
        const char *what;
        QList<test::ScriptedTranscription> answers;
        std::optional<QString> text; // none: fails
        int passes;
        QString firstLine; // the first pass's log line, when it ends
    };
    // 32000 samples give the 2.0s in the line, so the transcriber assumes 16000 samples per
    // second.
    const QString emptyLine =
        QStringLiteral("[Agent.Whisper] (oto+terim) ses 2.0s → son segment 0.0s, 0 segment, 0 karakter");
    // Each answer is one pass: its results and an optional error; a pass whose results hold no
    // text after trimming counts as empty and triggers a second pass without the prompt.
    const QList<Row> rows = {
        {"first pass gives text", {{{result(QStringLiteral("  Merhaba"), {1.0}), result(QStringLiteral(" dünya \n"), {2.0})}, {}}},
         QStringLiteral("Merhaba dünya"), 1,
         QStringLiteral("[Agent.Whisper] (oto+terim) ses 2.0s → son segment 2.0s, 2 segment, 13 karakter")},
        {"empty first pass runs the second", {{{result(QStringLiteral("  "), {})}, {}}, {{result(QStringLiteral("kurtarıldı"), {1.5})}, {}}},
         QStringLiteral("kurtarıldı"), 2, emptyLine},
        {"both empty", {{{}, {}}, {{}, {}}}, QString(), 2, emptyLine},
        {"failed first pass does not run the second", {{{}, QStringLiteral("çözücü hatası")}}, std::nullopt, 1, {}},
    };
    choose(kSmall);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        script->transcribeCalls.clear();
        // Only the answers are replaced per row; the pipeline loaded in the first row serves every
        // later row.
        script->transcriptions.assign(row.answers.begin(), row.answers.end());
        clearLines();
        QString text;
        std::exception_ptr error;
        try {
            // Nothing is installed, so the first transcribe downloads and loads the model itself.
            text = test::await(transcriber->transcribe(std::vector<float>(32000, 0.0f)));
        } catch (...) {
            error = std::current_exception();
        }
        if (row.text) {
            EXPECT_FALSE(error) << errorText(error).toStdString();
            EXPECT_EQ(text, *row.text);
        } else {
            EXPECT_EQ(errorText(error), QStringLiteral("çözücü hatası"));
        }
        if (!row.firstLine.isEmpty()) {
            EXPECT_TRUE(logged(row.firstLine)) << lines().join(QLatin1Char('\n')).toStdString();
        }
        ASSERT_EQ(script->transcribeCalls.size(), row.passes);
        // The first pass always carries the term prompt; the recovery pass, when it runs, carries
        // neither prompt text nor tokens.
        ASSERT_TRUE(script->transcribeCalls[0]);
        EXPECT_TRUE(script->transcribeCalls[0]->promptText);
        if (row.passes == 2) {
            const auto &second = *script->transcribeCalls[1];
            EXPECT_FALSE(second.promptText);
            EXPECT_FALSE(second.promptTokens);
            EXPECT_TRUE(loggedStartingWith(QStringLiteral("[Agent.Whisper] (kurtarma oto) ses 2.0s")));
        }
    }
    // Loaded on demand, once, without progress.
    EXPECT_EQ(script->downloads.size(), 1);
    EXPECT_EQ(script->pipelines.size(), 1);
}

TEST_F(WhisperTest, BaseOptionsAndTermPromptTable)
{
    struct Row
    {
        const char *what;
        bool tokenizer;
        std::optional<QString> terms;
        std::optional<QString> encoded; // what the tokenizer is asked; none: no prompt at all
        std::optional<QList<int>> tokens;
    };
    // Prompt text is the trimmed term list with one leading space in front.
    const QString defaults = QStringLiteral(" ") + WhisperTranscriber::defaultTerms();
    const QList<Row> rows = {
        {"default terms, ids below the first special token kept in order", true, std::nullopt, defaults,
         QList<int>{10, 20, 5}},
        {"terms are trimmed", true, QStringLiteral("\n  kubectl, helm \t"), QStringLiteral(" kubectl, helm"),
         QList<int>{10, 20, 5}},
        {"blank terms leave the base options", true, QStringLiteral(" \n "), std::nullopt, std::nullopt},
        {"no tokenizer: the prompt goes as text only", false, std::nullopt, defaults, std::nullopt},
    };
    choose(kSmall);
    installOnDisk(kSmall);
    script->detected = QStringLiteral("tr");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        script->tokenizer.reset();
        if (row.tokenizer) {
            script->tokenizer = std::make_shared<test::ScriptedTokenizer>();
            // The expected token lists show 50257 and 50300 dropped and the remaining ids kept in
            // their order.
            script->tokenizer->ids = {10, 50257, 20, 50300, 5};
        }
        Preferences::standard().remove(QStringLiteral("norvel.dictation.terms"));
        if (row.terms)
            Preferences::standard().setString(QStringLiteral("norvel.dictation.terms"), *row.terms);
        script->transcribeCalls.clear();
        script->transcriptions = {{{result(QStringLiteral("tamam"), {1.0})}, {}}};
        test::await(transcriber->transcribe(std::vector<float>(16000, 0.0f)));
        ASSERT_EQ(script->transcribeCalls.size(), 1);
        const platform::DecodingOptions o = *script->transcribeCalls[0];
        // Blank terms give no prompt at all, and without a tokenizer only the text goes out, with
        // no token ids.
        EXPECT_EQ(o.promptText, row.encoded);
        EXPECT_EQ(o.promptTokens, row.tokens);
        if (row.tokenizer && row.encoded) {
            // The tokenizer is asked exactly once, with the same text that goes out as the prompt.
            EXPECT_EQ(script->tokenizer->encoded, QStringList{*row.encoded});
        }
        // The base options both passes share.
        EXPECT_EQ(o.language, QStringLiteral("tr"));
        EXPECT_EQ(o.task, platform::DecodingOptions::Task::Transcribe);
        EXPECT_FALSE(o.verbose);
        EXPECT_EQ(o.temperature, 0.0f);
        EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2f);
        EXPECT_EQ(o.temperatureFallbackCount, 5);
        EXPECT_EQ(o.sampleLength, 224);
        EXPECT_EQ(o.topK, 5);
        EXPECT_TRUE(o.usePrefillPrompt);
        EXPECT_FALSE(o.withoutTimestamps);
        EXPECT_FALSE(o.wordTimestamps);
        EXPECT_FALSE(o.suppressBlank);
        EXPECT_FLOAT_EQ(*o.compressionRatioThreshold, 2.4f);
        EXPECT_FLOAT_EQ(*o.logProbThreshold, -1.0f);
        EXPECT_FLOAT_EQ(*o.noSpeechThreshold, 0.6f);
        EXPECT_FALSE(o.firstTokenLogProbThreshold);
        EXPECT_EQ(o.chunkingStrategy, platform::DecodingOptions::Chunking::VoiceActivity);
    }
}

TEST_F(WhisperTest, LanguageCandidatesTable)
{
    struct Row
    {
        const char *what;
        std::optional<QStringList> candidates;
        std::optional<QString> detected; // none: detection fails
        std::optional<QString> language;
        QString line;
    };
    // Candidates are compared case-insensitively and logged in lower case, empty entries are
    // skipped, and a leading space is kept, so " en" never matches and is used as is when it is
    // the first candidate.
    const QList<Row> rows = {
        {"no candidates: detection used as is", std::nullopt, QStringLiteral("tr"), QStringLiteral("tr"),
         QStringLiteral("[Agent.Whisper] dil: tespit=tr (aday listesi yok, tespit aynen kullanılıyor)")},
        {"upper-case candidate matches", QStringList{QStringLiteral("TR"), QStringLiteral("En")}, QStringLiteral("en"),
         QStringLiteral("en"), QStringLiteral("[Agent.Whisper] dil: tespit=en → kullanılan=en (adaylar: tr, en)")},
        {"detected outside the candidates: the first one", QStringList{QStringLiteral("tr"), QString(), QStringLiteral("en")},
         QStringLiteral("de"), QStringLiteral("tr"),
         QStringLiteral("[Agent.Whisper] dil: tespit=de → kullanılan=tr (adaylar: tr, en)")},
        {"a leading space never matches", QStringList{QStringLiteral(" en"), QStringLiteral("tr")}, QStringLiteral("en"),
         QStringLiteral(" en"), QStringLiteral("[Agent.Whisper] dil: tespit=en → kullanılan= en (adaylar:  en, tr)")},
        {"detection fails: the first candidate", QStringList{QStringLiteral("tr")}, std::nullopt, QStringLiteral("tr"),
         QStringLiteral("[Agent.Whisper] dil tespiti başarısız — ipucusuz çözülecek")},
        {"detection fails, no candidates: no language", QStringList{}, std::nullopt, std::nullopt,
         QStringLiteral("[Agent.Whisper] dil tespiti başarısız — ipucusuz çözülecek")},
    };
    choose(kSmall);
    installOnDisk(kSmall);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Preferences::standard().remove(QStringLiteral("norvel.dictation.languages"));
        if (row.candidates)
            Preferences::standard().setStringArray(QStringLiteral("norvel.dictation.languages"), *row.candidates);
        script->detected = row.detected;
        script->transcribeCalls.clear();
        // Two empty passes force the recovery pass, so both passes' language can be checked.
        script->transcriptions = {{{}, {}}, {{}, {}}};
        clearLines();
        test::await(transcriber->transcribe(std::vector<float>(16000, 0.0f)));
        ASSERT_EQ(script->transcribeCalls.size(), 2);
        EXPECT_EQ(script->transcribeCalls[0]->language, row.language);
        EXPECT_EQ(script->transcribeCalls[1]->language, row.language);
        EXPECT_TRUE(logged(row.line)) << lines().join(QLatin1Char('\n')).toStdString();
        // When no language is chosen, both log labels show "oto" in its place.
        const QString label = row.language.value_or(QStringLiteral("oto"));
        EXPECT_TRUE(loggedStartingWith(QStringLiteral("[Agent.Whisper] (") + label + QStringLiteral("+terim) ses 1.0s")));
        EXPECT_TRUE(loggedStartingWith(QStringLiteral("[Agent.Whisper] (kurtarma ") + label + QStringLiteral(") ses 1.0s")));
    }
}

TEST_F(WhisperTest, MissingTailMark)
{
    struct Row
    {
        double lastEnd;
        QString line;
    };
    // With 160000 samples, 10.0s of audio, a last segment ending at 7.9s gets the mark and one
    // ending at 8.0s does not; the tail is the latest end across segments, not the end of the last
    // result.
    const QList<Row> rows = {
        {7.9, QStringLiteral("[Agent.Whisper] (en+terim) ses 10.0s → son segment 7.9s, 2 segment, 5 karakter  ← EKSİK")},
        {8.0, QStringLiteral("[Agent.Whisper] (en+terim) ses 10.0s → son segment 8.0s, 2 segment, 5 karakter")},
    };
    choose(kSmall);
    installOnDisk(kSmall);
    script->detected = QStringLiteral("en");
    for (const Row &row : rows) {
        clearLines();
        script->transcriptions = {{{result(QStringLiteral("İyi"), {row.lastEnd}), result(QStringLiteral("ki"), {3.0})}, {}}};
        // The two results join without a space into "İyiki", 5 characters.
        EXPECT_EQ(test::await(transcriber->transcribe(std::vector<float>(160000, 0.0f))), QStringLiteral("İyiki"));
        EXPECT_TRUE(logged(row.line)) << lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(WhisperTest, WarmupRunsOncePerPipelineAndTranscribeWaitsForIt)
{
    choose(kSmall);
    installOnDisk(kSmall);
    // Nothing loaded: nothing to warm, nothing to wait for.
    test::await(transcriber->warmup());
    test::await(transcriber->waitUntilWarm());
    EXPECT_EQ(script->warmupsStarted, 0);

    test::await(transcriber->preload());
    script->warmupGate = std::make_shared<test::Gate>();
    // The gate keeps the first warm-up running; the second call sees it in progress and returns.
    auto first = start(transcriber->warmup());
    auto second = start(transcriber->warmup());
    EXPECT_TRUE(second->done); // does not wait for the running warm-up
    EXPECT_FALSE(first->done);
    EXPECT_TRUE(logged(QStringLiteral("[Agent.Boot] whisper prewarm başlıyor (ANE specialization)...")));
    script->transcriptions = {{{result(QStringLiteral("merhaba"), {1.0})}, {}}};
    auto recognition = start(transcriber->transcribe(std::vector<float>(16000, 0.0f)));
    test::spin(20);
    // transcribe waits for the warm-up before detecting the language, so no detection call has
    // happened yet.
    EXPECT_FALSE(recognition->done);
    EXPECT_EQ(script->detectCalls, 0);
    ASSERT_EQ(script->transcribeCalls.size(), 1);
    // The only recorded decoding call so far is the warm-up, made with no options.
    EXPECT_FALSE(script->transcribeCalls[0]); // the warm-up uses the engine's defaults

    script->warmupGate->open();
    ASSERT_TRUE(test::waitUntil([&] { return first->done && recognition->done; }));
    EXPECT_FALSE(recognition->error);
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("[Agent.Boot] whisper prewarm: ")));
    // The pipeline is already warm, so this call starts no second warm-up.
    test::await(transcriber->warmup());
    EXPECT_EQ(script->warmupsStarted, 1);

    // A model change forgets the warm-up: the new pipeline is warmed again.
    transcriber->unload();
    test::await(transcriber->preload());
    test::await(transcriber->warmup());
    EXPECT_EQ(script->warmupsStarted, 2);
}

} // namespace
