#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace norvel {

// The chosen chip texts, owned by the view that embeds the chip selector
// (the popup, the share window) and handed to it to read and change: the
// selection outlives every re-render and every new set of candidates.
class ChipSelection : public QObject
{
    Q_OBJECT
public:
    explicit ChipSelection(QObject *parent = nullptr) : QObject(parent) {}

    const QSet<QString> &chips() const { return m_chips; }
    bool contains(const QString &chip) const { return m_chips.contains(chip); }
    int size() const { return int(m_chips.size()); }
    void setChips(const QSet<QString> &chips);

Q_SIGNALS:
    void changed();

private:
    QSet<QString> m_chips;
};

} // namespace norvel
