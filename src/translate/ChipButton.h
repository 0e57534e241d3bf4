#pragma once

#include <QAbstractButton>

#include <functional>

namespace norvel {

// One word chip: a pill-shaped toggle showing its label verbatim, filled with
// the brand gradient when chosen and outlined otherwise. It keeps no state of
// its own beyond what it is given; a press calls onTap once. Its size does not
// depend on the chosen look.
class ChipButton : public QAbstractButton
{
    Q_OBJECT
public:
    ChipButton(const QString &label, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);

    QString label() const { return text(); }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The label's colour for the current look.
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int hPad = 10;
    static constexpr int vPad = 5;

    bool m_selected;
    std::function<void()> m_onTap;
};

} // namespace norvel
