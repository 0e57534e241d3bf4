#pragma once

#include "voice/WhisperTranscriber.h"

#include <QString>

#include <optional>

// The texts of the speech-model views. Each call reads the model folders and
// the model choice afresh, so the texts follow a finished download, a switch
// and a deletion.
namespace norvel::ModelTexts {

// A size on disk in megabytes below a gigabyte and in gigabytes above, in the
// user's number format (decimal units, as file sizes are counted).
QString installedSize(qint64 bytes);
// The catalogue's approximate size with one decimal and a point: "0.9".
QString downloadSize(double gigabytes);

// Beside a chooser entry: "~0.9 GB indirilecek", or "<size> hazır".
QString chooserSize(const WhisperModelOption &option);
// A model menu item: "✓ " for the selected entry, then the title with the
// download size or the size on disk.
QString menuLabel(const WhisperModelOption &option);
// The model menu's own label: "seçilmedi", "<title> (indirilecek)" or "<title> · <size>".
QString menuTitle();
// The model menu's help text: the selected entry's summary.
QString menuHelp();
// Under the loading bar while the selected model downloads or loads; none
// without a selection.
std::optional<QString> loadingNote();

} // namespace norvel::ModelTexts
