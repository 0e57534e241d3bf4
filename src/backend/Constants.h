#pragma once

#include <QString>

#include <optional>

namespace norvel {

// Where the web service lives and which key the identity provider knows us by.
// Built-in values come from the build (deployment settings); the environment
// can override each of them.
namespace Constants {

// The API origin: "NORVEL_API_BASE" when set and not empty, with one final "/"
// dropped (never trimmed otherwise), else the built-in origin. Read afresh on
// every call, so a change of the environment takes effect at the next request.
// The value is not checked here: a request refuses an unusable origin before
// sending anything.
QString apiBase();

// The web site's origin, by the same rules from "NORVEL_WEB_BASE".
QString webBase();

// The identity provider's web API key: "NORVEL_FIREBASE_API_KEY" when set and
// not empty (used unchanged), else the built-in key. Fixed at the first call
// for the rest of the process.
std::optional<QString> firebaseApiKey();

// Tests: forget the fixed key so the next call reads the environment again.
void resetFirebaseApiKeyForTesting();

} // namespace Constants
} // namespace norvel
