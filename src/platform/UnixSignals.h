#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

namespace norvel::platform {

// Turns the given Unix signals into a call on the main thread: the handler only
// writes the signal number to a pipe that the event loop watches.
void onUnixSignals(std::initializer_list<int> signals, QObject *ctx, std::function<void(int)> handler);

} // namespace norvel::platform
