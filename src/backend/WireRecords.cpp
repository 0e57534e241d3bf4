#include "backend/WireRecords.h"

namespace norvel {

namespace {

// Absent optionals leave their key out; the service must never see null.
void putOptional(Json &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object[key] = toUtf8(*value);
}

template<typename R>
Json arrayOf(const std::vector<R> &records)
{
    Json out = Json::array();
    for (const R &record : records)
        out.push_back(record.toJson());
    return out;
}

} // namespace

// --- Translation, chunk and word records -----------------------------------

Json TranslateRequest::toJson() const
{
    Json out = Json::object();
    out["text"] = toUtf8(text);
    out["source_lang"] = toUtf8(sourceLang);
    out["target_lang"] = toUtf8(targetLang);
    return out;
}

TranslateResponse TranslateResponse::fromJson(const JsonReader &reader)
{
    TranslateResponse r;
    r.text = reader.requiredString("text");
    r.sourceLang = reader.requiredString("source_lang");
    r.targetLang = reader.requiredString("target_lang");
    return r;
}

Json SentenceChunkRequest::toJson() const
{
    Json out = Json::object();
    out["sentence"] = toUtf8(sentence);
    return out;
}

SentenceChunkItem SentenceChunkItem::fromJson(const JsonReader &reader)
{
    SentenceChunkItem r;
    r.text = reader.requiredString("text");
    r.type = reader.requiredString("type");
    r.start = reader.requiredInteger("start");
    r.end = reader.requiredInteger("end");
    r.meaningTr = reader.optionalString("meaning_tr");
    r.source = reader.requiredString("source");
    return r;
}

SentenceChunkResponse SentenceChunkResponse::fromJson(const JsonReader &reader)
{
    SentenceChunkResponse r;
    r.sentence = reader.requiredString("sentence");
    r.chunks = reader.requiredArray<SentenceChunkItem>("chunks", &SentenceChunkItem::fromJson);
    r.cacheHit = reader.requiredBool("cache_hit");
    r.llmUsed = reader.requiredBool("llm_used");
    return r;
}

Json WordsBatchItem::toJson() const
{
    Json out = Json::object();
    out["original_text"] = toUtf8(originalText);
    return out;
}

Json WordsBatchRequest::toJson() const
{
    Json out = Json::object();
    out["items"] = arrayOf(items);
    out["source_sentence"] = toUtf8(sourceSentence);
    putOptional(out, "source_url", sourceURL);
    out["source_type"] = toUtf8(sourceType);
    putOptional(out, "generation_mode", generationMode);
    return out;
}

QString WordsBatchItemResult::id() const
{
    if (wordId)
        return *wordId;
    return originalText + QLatin1Char('-') + status;
}

WordsBatchItemResult WordsBatchItemResult::fromJson(const JsonReader &reader)
{
    WordsBatchItemResult r;
    r.originalText = reader.requiredString("original_text");
    r.status = reader.requiredString("status");
    r.wordId = reader.optionalString("word_id");
    r.existingCreatedAt = reader.optionalString("existing_created_at");
    r.errorMessage = reader.optionalString("error_message");
    return r;
}

WordsBatchResponse WordsBatchResponse::fromJson(const JsonReader &reader)
{
    WordsBatchResponse r;
    r.items = reader.requiredArray<WordsBatchItemResult>("items", &WordsBatchItemResult::fromJson);
    r.idempotencyKey = reader.requiredString("idempotency_key");
    r.cached = reader.requiredBool("cached");
    return r;
}

// --- Settings ----------------------------------------------------------------

RemoteSettings RemoteSettings::fromJson(const JsonReader &reader)
{
    RemoteSettings r;
    r.wordGeneration = reader.requiredString("word_generation");
    r.agentGenerateReply = reader.requiredBool("agent_generate_reply");
    r.agentSpeakReply = reader.requiredBool("agent_speak_reply");
    r.agentSaveWords = reader.requiredBool("agent_save_words");
    r.agentSaveConversation = reader.requiredBool("agent_save_conversation");
    r.agentRecordAudio = reader.requiredBool("agent_record_audio");
    return r;
}

// --- Coach records -----------------------------------------------------------

Json AgentAPIMessage::toJson() const
{
    Json out = Json::object();
    out["role"] = toUtf8(role);
    out["content"] = toUtf8(content);
    putOptional(out, "ts", ts);
    return out;
}

Json AgentChatRequest::toJson() const
{
    Json out = Json::object();
    out["message"] = toUtf8(message);
    out["history"] = arrayOf(history);
    putOptional(out, "profession_slug", professionSlug);
    putOptional(out, "cefr_level", cefrLevel);
    out["known_word_count"] = knownWordCount;
    out["dnd_mode"] = dndMode;
    out["is_proactive"] = isProactive;
    return out;
}

AgentChatResponse AgentChatResponse::fromJson(const JsonReader &reader)
{
    AgentChatResponse r;
    r.reply = reader.requiredString("reply");
    r.wordsToLearn = reader.requiredStringList("words_to_learn");
    r.dndAcknowledged = reader.requiredBool("dnd_acknowledged");
    return r;
}

AgentMemoryResponse AgentMemoryResponse::fromJson(const JsonReader &reader)
{
    AgentMemoryResponse r;
    r.professionSlug = reader.optionalString("profession_slug");
    r.cefrLevel = reader.optionalString("cefr_level");
    r.knownWordCount = reader.requiredInteger("known_word_count");
    return r;
}

Json AgentSessionRequest::toJson() const
{
    Json out = Json::object();
    putOptional(out, "id", id);
    out["summary"] = toUtf8(summary);
    putOptional(out, "profession_slug", professionSlug);
    out["started_at"] = toUtf8(startedAt);
    out["ended_at"] = toUtf8(endedAt);
    out["history"] = arrayOf(history);
    return out;
}

} // namespace norvel
