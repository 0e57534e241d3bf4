// libexttextcat with a private configuration that lists only the allowed
// languages' fingerprints from the system's data folder, so it can never answer
// a third language. Loading the fingerprints costs far more than classifying a
// selection, so each thread keeps its classifier per language set.
#include "platform/LanguageRecognizer.h"

#include "platform/Log.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <textcat.h>

#include <memory>

namespace norvel::platform {
namespace {

constexpr const char *dataFolder = "/usr/share/libexttextcat";

struct Classifier
{
    void *handle = nullptr;
    candidate_t *candidates = nullptr;
    ~Classifier()
    {
        if (!handle)
            return;
        if (candidates)
            textcat_ReleaseClassifyFullOutput(handle, candidates);
        textcat_Done(handle);
    }
};

std::unique_ptr<Classifier> load(const QStringList &languages)
{
    // The library reads its model list from a file: write one naming only the
    // allowed models (absolute paths; category = the language code).
    QTemporaryFile conf;
    if (!conf.open())
        return nullptr;
    QByteArray list;
    static const QRegularExpression code(QStringLiteral("^[a-z]{2,3}$"));
    for (const QString &lang : languages) {
        if (!code.match(lang).hasMatch())
            return nullptr; // only plain language codes name a model file
        const QString path = QString::fromLatin1(dataFolder) + QLatin1Char('/') + lang + QStringLiteral(".lm");
        if (!QFile::exists(path)) {
            nlog(QStringLiteral("[LanguageRecognizer] no model for %1 at %2").arg(lang, path));
            return nullptr;
        }
        list += QFile::encodeName(path) + ' ' + lang.toLatin1() + '\n';
    }
    if (conf.write(list) != list.size() || !conf.flush())
        return nullptr;
    auto c = std::make_unique<Classifier>();
    c->handle = textcat_Init(QFile::encodeName(conf.fileName()).constData());
    if (!c->handle) {
        nlog(QStringLiteral("[LanguageRecognizer] could not load the language models"));
        return nullptr;
    }
    textcat_SetProperty(c->handle, TCPROP_UTF8AWARE, TC_TRUE);
    c->candidates = textcat_GetClassifyFullOutput(c->handle);
    return c;
}

Classifier *classifierFor(const QStringList &languages)
{
    thread_local QHash<QString, std::shared_ptr<Classifier>> cache;
    const QString key = languages.join(QLatin1Char(','));
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, std::shared_ptr<Classifier>(load(languages)));
    return it->get();
}
} // namespace

LanguageRecognizer::LanguageRecognizer(QStringList languageConstraints) : m_languages(std::move(languageConstraints))
{
    m_languages.sort();
    m_languages.removeDuplicates();
}

LanguageRecognizer::~LanguageRecognizer() = default;

void LanguageRecognizer::processString(const QString &text) { m_text += text; }

void LanguageRecognizer::reset() { m_text.clear(); }

std::optional<QString> LanguageRecognizer::dominantLanguage() const
{
    if (m_languages.isEmpty() || m_text.trimmed().isEmpty())
        return std::nullopt;
    Classifier *c = classifierFor(m_languages);
    if (!c || !c->candidates)
        return std::nullopt;
    const QByteArray utf8 = m_text.toUtf8();
    const int n = textcat_ClassifyFull(c->handle, utf8.constData(), size_t(utf8.size()), c->candidates);
    // Candidates come best first; "unknown" (0) and "too short" (negative) give none.
    if (n <= 0 || !c->candidates[0].name)
        return std::nullopt;
    const QString best = QString::fromLatin1(c->candidates[0].name);
    if (!m_languages.contains(best))
        return std::nullopt;
    return best;
}

} // namespace norvel::platform
