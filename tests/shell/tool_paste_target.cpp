// A program of another X client for the paste tests.
//   tool_paste_target            a line edit; on Return it prints its text
//                                (UTF-8, one line) and ends
//   tool_paste_target --read     prints the clipboard's text once, as a
//                                clipboard manager would read it, and ends
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("paste-target"));
    if (argc > 1 && QByteArray(argv[1]) == "--read") {
        std::fputs(QApplication::clipboard()->text().toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(400, 40);
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] {
        std::fputs(edit.text().toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        app.quit();
    });
    edit.show();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}
