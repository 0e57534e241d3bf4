#include "ui/FreshLayout.h"

#include <QLayout>
#include <QWidget>

namespace norvel {

void layOutAfresh(QWidget *widget)
{
    if (!widget)
        return;
    for (QWidget *w : widget->findChildren<QWidget *>())
        if (!w->isWindow())
            w->updateGeometry();
    for (QLayout *l : widget->findChildren<QLayout *>())
        l->invalidate();
    if (QLayout *layout = widget->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

} // namespace norvel
