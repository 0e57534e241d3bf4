#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace norvel::platform {

// Guesses the language of a text on the device, choosing only among the
// languages it was given (two-letter codes such as "en" and "tr"). Not shared
// between threads; make one where it is needed.
class LanguageRecognizer
{
public:
    explicit LanguageRecognizer(QStringList languageConstraints);
    ~LanguageRecognizer();
    LanguageRecognizer(const LanguageRecognizer &) = delete;
    LanguageRecognizer &operator=(const LanguageRecognizer &) = delete;

    // Adds text to what the guess is made on.
    void processString(const QString &text);
    // The most likely of the allowed languages; none when there is nothing to
    // go on or no model of an allowed language could be loaded.
    std::optional<QString> dominantLanguage() const;
    void reset();

private:
    QStringList m_languages;
    QString m_text;
};

} // namespace norvel::platform
