#pragma once

#include <QString>

namespace norvel {

// How much of a caption counts as spoken while the on-device voice plays it.
namespace CaptionProgress {

// Spoken speed assumed while the length of the whole reply is not yet known,
// in UTF-16 code units per second.
inline constexpr double unitsPerSecond = 17.0;

// The caption's spoken prefix in UTF-16 code units after `played` seconds of
// `total` (0 until the whole reply has been generated): the played share of
// the text once the total is over 0.1 s, else 17 units a second; truncated,
// never past the end of the text and never below 0.
int target(const QString &caption, double played, double total);

} // namespace CaptionProgress

} // namespace norvel
