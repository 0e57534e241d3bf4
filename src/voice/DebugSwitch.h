#pragma once

#include <QString>

#include <vector>

namespace norvel::DebugSwitch {

// The folder of the debug switch and the rejected-audio dumps: "/tmp".
QString folder();
// Tests point it at a private folder; an empty text restores "/tmp".
void setFolderForTest(const QString &folder);

// "<folder>/norvel-debug-on" exists, is a regular file (not a link) and
// belongs to the current user: another user cannot switch dumps on for us.
bool isOn();

// Writes a 16-bit mono PCM WAV file, created new (never over an existing
// file or through a link) with mode 0600.
bool writeWav16(const QString &path, const std::vector<float> &samples, int sampleRate, QString *error);

} // namespace norvel::DebugSwitch
