#pragma once

#include <QLabel>

namespace norvel {

// A shortcut drawn as a key cap: monospaced caption text on the soft
// background, in a rounded rectangle outlined in the border colour.
class KeyCapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit KeyCapLabel(const QString &text = QString(), QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace norvel
