#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace norvel {

// One section of the grouped preferences form: a title above a rounded group
// of rows, with a thin line between neighbouring visible rows. A section
// without a title shows only the group.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsSection(const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_titleText; }
    QLabel *titleLabel() const { return m_title; }

    // Adds a row to the group (the section takes it over).
    void addRow(QWidget *row);
    // A row of a label on the left and a control on the right.
    QWidget *addLabeledRow(const QString &label, QWidget *control);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTitleColor();

    class Group;

    QString m_titleText;
    QLabel *m_title = nullptr;
    Group *m_group = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace norvel
