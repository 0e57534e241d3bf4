#include "platform/Pasteboard.h"

#include "platform/linux/X11Support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace norvel::platform {
namespace {

// Qt offers a foreign image under a format of its own as well; it is a
// conversion of the image formats the snapshot keeps anyway.
bool isQtConversion(const QString &format)
{
    return format.startsWith(QLatin1String("application/x-qt-image"));
}

const QString passwordHint = QStringLiteral("x-kde-passwordManagerHint");

} // namespace

Pasteboard &Pasteboard::general()
{
    static Pasteboard *pasteboard = new Pasteboard;
    return *pasteboard;
}

Pasteboard::Pasteboard()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changeCount;
        });
    }
}

Pasteboard::Snapshot Pasteboard::snapshot() const
{
    Snapshot result;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return result;
    const QStringList formats = data->formats();
    if (formats.isEmpty())
        return result;
    QMap<QString, QByteArray> item;
    for (const QString &format : formats) {
        if (isQtConversion(format))
            continue;
        const QByteArray bytes = data->data(format);
        // A format that could not be read is left out, as nothing can restore it.
        if (!bytes.isNull())
            item.insert(format, bytes);
    }
    result.append(item);
    return result;
}

void Pasteboard::restore(const Snapshot &snapshot)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    auto *data = new QMimeData;
    for (const auto &item : snapshot) {
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            data->setData(it.key(), it.value());
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

std::optional<QString> Pasteboard::string() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

bool Pasteboard::isConcealed(const Snapshot &snapshot)
{
    for (const auto &item : snapshot) {
        if (item.value(passwordHint).trimmed() == QByteArrayLiteral("secret"))
            return true;
    }
    return false;
}

std::optional<QString> Pasteboard::focusedPrimaryText() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return std::nullopt;
    if (!x11::focusedProgramOwnsSelection("PRIMARY"))
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace norvel::platform
