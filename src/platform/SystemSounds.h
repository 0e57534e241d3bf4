#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace norvel::platform {

// The short cue sounds ("Tink", "Pop", "Basso", "Glass") and the warning
// beep: WAV files of our own, played through AudioOutput without waiting.
// A sound that cannot play is logged and skipped; a cue never blocks a caller.
namespace SystemSounds {

void play(const QString &name);
void beep();

// The samples of a named sound ("Beep" for the beep), decoded to float, and
// their rate; empty when the name is unknown.
std::vector<float> samples(const QString &name, int *sampleRate = nullptr);

// Tests watch what would sound: the hook gets the name ("Beep" for the beep)
// instead of the sound server; nullptr restores playback.
using Hook = std::function<void(const QString &name)>;
void setHook(Hook hook);

} // namespace SystemSounds

} // namespace norvel::platform
