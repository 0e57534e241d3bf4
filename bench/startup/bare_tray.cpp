// The yardstick of the start-up benchmark: the least a Qt 6 Widgets program
// does to be where Norvel's starts end.
//   bare_tray            one tray icon, then the event loop
//   bare_tray --window   one small window instead (what the share program shows)
//   bare_tray --exit     the application object only, then exit (what a
//                        second start that hands a link over must do at least)
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.contains(QStringLiteral("--exit")))
        return 0;
    if (args.contains(QStringLiteral("--window"))) {
        QLabel label(QStringLiteral("bare"));
        label.resize(320, 200);
        label.show();
        return QApplication::exec();
    }
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setBrush(Qt::black);
        painter.drawEllipse(3, 3, 16, 16);
    }
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    return QApplication::exec();
}
