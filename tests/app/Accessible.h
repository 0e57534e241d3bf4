#pragma once

// libatspi plays a screen reader for the process tests: it finds the
// program's windows, controls and texts the way a user sees them.
#include <atspi/atspi.h>

#include <QRect>
#include <QString>

#include <functional>

namespace norvel::test {

// Depth-first search of an accessible tree: the first node the test accepts
// (a new reference), or null.
AtspiAccessible *find(AtspiAccessible *node, const std::function<bool(AtspiAccessible *)> &accept, int depth = 0);
// The same over the accessible tree of the program with that process id.
AtspiAccessible *findInProgram(qint64 pid, const std::function<bool(AtspiAccessible *)> &accept);

bool hasRole(AtspiAccessible *node, AtspiRole role);
// Whether a node shows the text: as its name (a label) or as its content (a text view).
bool shows(AtspiAccessible *node, const QString &wanted);
// The node's place on the screen.
QRect extentsOf(AtspiAccessible *node);
// The window that holds a node: the ancestor whose parent is the program.
AtspiAccessible *topLevelOf(AtspiAccessible *node);
// A text range's rectangle on the screen, as the program reports it.
QRect selectionExtents(AtspiAccessible *text, int start, int end);

} // namespace norvel::test
