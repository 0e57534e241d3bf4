/*
 * Builds the display strings for speech models from WhisperTranscriber's catalogue entries, its
 * current selection and the installed size of each variant. Each call reads the selection and
 * installed sizes afresh. Installed sizes use decimal units and locale formatting, while download
 * estimates use a plain one-decimal number. Missing selections and uninstalled models get their
 * own texts.
 */
#include "coachui/ModelTexts.h"

#include <QLocale>

namespace norvel::ModelTexts {

QString installedSize(qint64 bytes)
{
    const QLocale locale;
    constexpr double mega = 1000.0 * 1000.0;
    constexpr double giga = mega * 1000.0;
    // The switch to GB happens at 999,500,000 bytes: 999,600,000 reads "1.00 GB" rather than "1000
    // MB", and 999,400,000 reads "999 MB".
    if (bytes >= qint64(giga) - qint64(mega / 2)) {
        const double value = double(bytes) / giga;
        // Two decimals below 10 GB and one above: 1,550,000,000 reads "1.55 GB" and 12,340,000,000
        // reads "12.3 GB".
        return locale.toString(value, 'f', value < 10 ? 2 : 1) + QStringLiteral(" GB");
    }
    const double value = double(bytes) / mega;
    // Small folders keep a decimal so they never read "0 MB".
    return locale.toString(value, 'f', value < 10 ? 1 : 0) + QStringLiteral(" MB");
}

// QString::number ignores the locale, so the decimal point here is always '.', unlike
// installedSize.
QString downloadSize(double gigabytes) { return QString::number(gigabytes, 'f', 1); }

QString chooserSize(const WhisperModelOption &option)
{
    const auto bytes = WhisperTranscriber::installedBytes(option.variant);
    if (!bytes)
        return QStringLiteral("~") + downloadSize(option.approxGigabytes) + QStringLiteral(" GB indirilecek");
    return installedSize(*bytes) + QStringLiteral(" hazır");
}

QString menuLabel(const WhisperModelOption &option)
{
    const auto selected = WhisperTranscriber::selectedModel();
    // A check mark prefixes the selected entry only.
    const QString prefix = selected && selected->variant == option.variant ? QStringLiteral("✓ ") : QString();
    const auto bytes = WhisperTranscriber::installedBytes(option.variant);
    if (!bytes)
        return prefix + option.title + QStringLiteral(" · ~") + downloadSize(option.approxGigabytes) +
               QStringLiteral(" GB indirilecek");
    return prefix + option.title + QStringLiteral(" · ") + installedSize(*bytes) + QStringLiteral(" indirildi");
}

QString menuTitle()
{
    const auto selected = WhisperTranscriber::selectedModel();
    if (!selected)
        return QStringLiteral("seçilmedi");
    const auto bytes = WhisperTranscriber::installedBytes(selected->variant);
    if (!bytes)
        return selected->title + QStringLiteral(" (indirilecek)");
    return selected->title + QStringLiteral(" · ") + installedSize(*bytes);
}

QString menuHelp()
{
    const auto selected = WhisperTranscriber::selectedModel();
    return selected ? selected->summary : QStringLiteral("Konuşma modeli seçilmedi");
}

// Returns nothing with no selection, the download text when the selected model is not installed,
// and the loading text otherwise.
std::optional<QString> loadingNote()
{
    const auto selected = WhisperTranscriber::selectedModel();
    if (!selected)
        return std::nullopt;
    if (!WhisperTranscriber::installedBytes(selected->variant))
        return selected->title + QStringLiteral(" modeli (~") + downloadSize(selected->approxGigabytes) +
               QStringLiteral(" GB) indiriliyor. İndirme tek seferlik.");
    return selected->title + QStringLiteral(" belleğe yükleniyor. Konuşma sunucusu modeli her açılışta yükler; "
                                            "büyük modellerde bu birkaç dakika sürebilir.");
}

} // namespace norvel::ModelTexts
