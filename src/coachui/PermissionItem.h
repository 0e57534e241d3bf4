#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace norvel {

class PanelIconLabel;

// One permission of the coach's onboarding on a soft rounded background: its
// symbol (green once granted, the accent colour before), its title and what it
// is for, and either a check mark or an "İzin ver" button.
class PermissionItem : public QFrame
{
    Q_OBJECT
public:
    PermissionItem(const QString &icon, const QString &title, const QString &detail, QWidget *parent = nullptr);

    void setGranted(bool granted);
    bool isGranted() const { return m_granted; }

    PanelIconLabel *icon() const { return m_icon; }
    PanelIconLabel *checkMark() const { return m_check; }
    QPushButton *grantButton() const { return m_grant; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }

Q_SIGNALS:
    // "İzin ver" was pressed.
    void grantRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    bool m_granted = false;
    PanelIconLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_detail = nullptr;
    PanelIconLabel *m_check = nullptr;
    QPushButton *m_grant = nullptr;
};

} // namespace norvel
