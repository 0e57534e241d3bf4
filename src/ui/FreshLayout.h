#pragma once

class QWidget;

namespace norvel {

// A hidden widget's layouts keep the sizes its content had when it was last
// laid out: a row shown or hidden deep inside refreshes only its own layout,
// and the layouts above it learn of it only once the widget is shown. Lays
// the widget out afresh, so that its size hint and height for a width answer
// for what it holds now, shown or not.
void layOutAfresh(QWidget *widget);

} // namespace norvel
