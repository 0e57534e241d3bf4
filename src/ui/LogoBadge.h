#pragma once

#include <QWidget>

namespace norvel {

// The program's logo: a rounded square in the brand gradient holding the
// sparkles mark in white. Fixed size.
class LogoBadge : public QWidget
{
    Q_OBJECT
public:
    explicit LogoBadge(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace norvel
