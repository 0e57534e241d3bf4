#pragma once

#include "backend/JsonCoding.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The JSON records exchanged with Norvel's web service. Every field has one
// fixed snake_case key; an absent optional field is left out of the written
// object (never null) and a list is always written, empty or not. Reading is
// strict (see JsonReader): the first field at fault fails the whole body.
//
// Written records offer toJson(), read records fromJson(); both go through
// encodeJson / decodeJson<R>. The records are plain values with no defaults
// of their own beyond zero-initialised numbers and flags.

namespace norvel {

// ---------------------------------------------------------------------------
// Translation, chunk and word records. The share program uses these too, so
// they must not depend on anything of the coach below.

struct TranslateRequest
{
    QString text;
    QString sourceLang;
    QString targetLang;

    Json toJson() const;
};

struct TranslateResponse
{
    QString text;
    QString sourceLang;
    QString targetLang;

    static TranslateResponse fromJson(const JsonReader &reader);
};

struct SentenceChunkRequest
{
    QString sentence;

    Json toJson() const;
};

struct SentenceChunkItem
{
    QString text;
    QString type;
    qint64 start = 0;
    qint64 end = 0;
    std::optional<QString> meaningTr;
    QString source;

    static SentenceChunkItem fromJson(const JsonReader &reader);
};

struct SentenceChunkResponse
{
    QString sentence;
    std::vector<SentenceChunkItem> chunks;
    bool cacheHit = false;
    bool llmUsed = false;

    static SentenceChunkResponse fromJson(const JsonReader &reader);
};

struct WordsBatchItem
{
    QString originalText;

    Json toJson() const;
};

struct WordsBatchRequest
{
    std::vector<WordsBatchItem> items;
    QString sourceSentence;
    std::optional<QString> sourceURL;
    QString sourceType;
    std::optional<QString> generationMode;

    Json toJson() const;
};

struct WordsBatchItemResult
{
    QString originalText;
    QString status;
    std::optional<QString> wordId;
    std::optional<QString> existingCreatedAt;
    std::optional<QString> errorMessage;

    // Row key of the result: the word id whenever the service sent one (even
    // an empty one), else "<original text>-<status>".
    QString id() const;

    static WordsBatchItemResult fromJson(const JsonReader &reader);
};

struct WordsBatchResponse
{
    std::vector<WordsBatchItemResult> items;
    QString idempotencyKey;
    bool cached = false;

    static WordsBatchResponse fromJson(const JsonReader &reader);
};

// ---------------------------------------------------------------------------
// Settings kept by the service, read when seeding local preferences.

struct RemoteSettings
{
    QString wordGeneration;
    bool agentGenerateReply = false;
    bool agentSpeakReply = false;
    bool agentSaveWords = false;
    bool agentSaveConversation = false;
    bool agentRecordAudio = false;

    static RemoteSettings fromJson(const JsonReader &reader);
};

// ---------------------------------------------------------------------------
// Coach records (main program only).

// One conversation entry. ts is an RFC 3339 UTC time to the second ending in
// "Z", formatted by whoever builds the entry.
struct AgentAPIMessage
{
    QString role;
    QString content;
    std::optional<QString> ts;

    Json toJson() const;
};

struct AgentChatRequest
{
    QString message;
    std::vector<AgentAPIMessage> history;
    std::optional<QString> professionSlug;
    std::optional<QString> cefrLevel;
    qint64 knownWordCount = 0;
    bool dndMode = false;
    bool isProactive = false;

    Json toJson() const;
};

struct AgentChatResponse
{
    QString reply;
    QStringList wordsToLearn;
    bool dndAcknowledged = false;

    static AgentChatResponse fromJson(const JsonReader &reader);
};

struct AgentMemoryResponse
{
    std::optional<QString> professionSlug;
    std::optional<QString> cefrLevel;
    qint64 knownWordCount = 0;

    static AgentMemoryResponse fromJson(const JsonReader &reader);
};

struct AgentSessionRequest
{
    std::optional<QString> id;
    QString summary;
    std::optional<QString> professionSlug;
    QString startedAt;
    QString endedAt;
    std::vector<AgentAPIMessage> history;

    Json toJson() const;
};

} // namespace norvel
