#pragma once

#include "backend/LocalAIError.h"
#include "platform/Async.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace norvel {

// The user's own Anthropic account: its configuration, the single-turn
// Messages call used for dictation clean-up, translation and the key check,
// and the checks that decide how much of a model's clean-up to trust.
namespace LocalAI {

// Origin of the public Anthropic API (no path, no trailing "/").
inline constexpr const char *anthropicOrigin = "https://api.anthropic.com";
// The host name by which a container reaches its host machine; a base URL
// naming it is sent to this machine instead.
inline constexpr const char *containerHostAlias = "host.docker.internal";

struct Config
{
    QString apiKey;  // exactly as stored
    QString baseURL; // "/v1/messages" is appended as text
    QString model;
    bool operator==(const Config &) const = default;
};

// The own-provider account when the provider preference is exactly
// "anthropic" and a non-empty key is stored; read afresh at every call.
std::optional<Config> resolveConfig(const QString &defaultModel);

// One Messages request; returns the first text block of the answer as it came.
// Fails with LocalAIError, or with the transport's own error (time-out,
// cancellation, refused address).
QCoro::Task<QString> complete(QString prompt, Config config, std::optional<QString> system,
                              std::optional<QString> prefill, QStringList stopSequences, int maxTokens,
                              double timeout, platform::CancelToken cancel = {});

QString translatePrompt(const QString &text, const QString &sourceLang, const QString &targetLang);

// --- Dictation clean-up acceptance (pure) ---

QString dictationCleanSystem(bool fixGrammar);
// Whether the tag-free, trimmed answer is plausibly a clean-up of raw.
bool looksLikeCleanup(const QString &text, const QString &raw);
// For every sentence of raw, its repaired form from cleaned, or raw's own words.
QString mergePreservingSentences(const QString &cleaned, const QString &raw);
// Number of ".", "?", "!" and line breaks; for log lines.
int sentenceCount(const QString &text);

// Building blocks of the merge; internal to it, reachable for tests.
namespace detail {
QStringList splitSentences(const QString &text);
QSet<QString> wordSet(const QString &text);
QString alignNumbering(const QString &cleaned, const QString &raw);
} // namespace detail

} // namespace LocalAI
} // namespace norvel
