// A small program for the selection tests: one text field holding a text with
// part of it selected, in an active window.
//   tool_selection_app [--multiline] [--ignore-copy] TEXT START LENGTH
// It prints "ready" once its window is active, "copied" each time it
// handles the copy keystroke (which --ignore-copy swallows unhandled) and,
// for the one-line field, "text: " and the field's text after each change and
// "return" for each Return.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool g_ignoreCopy = false;

class CopyWatch : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->matches(QKeySequence::Copy)) {
                if (g_ignoreCopy) {
                    event->accept();
                    return true;
                }
                if (event->type() == QEvent::KeyPress)
                    say("copied");
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool multiline = args.removeAll(QStringLiteral("--multiline")) > 0;
    g_ignoreCopy = args.removeAll(QStringLiteral("--ignore-copy")) > 0;
    if (args.size() != 3)
        return 2;
    const QString text = args.at(0);
    const int start = args.at(1).toInt();
    const int length = args.at(2).toInt();

    QWidget *field = nullptr;
    if (multiline) {
        auto *edit = new QPlainTextEdit;
        edit->setPlainText(text);
        QTextCursor cursor(edit->document());
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        field = edit;
    } else {
        auto *edit = new QLineEdit;
        edit->setText(text);
        edit->setSelection(start, length);
        QObject::connect(edit, &QLineEdit::textChanged,
                         [](const QString &now) { say(QByteArray("text: " + now.toUtf8()).constData()); });
        QObject::connect(edit, &QLineEdit::returnPressed, [] { say("return"); });
        field = edit;
    }
    CopyWatch watch;
    field->installEventFilter(&watch);
    field->setWindowTitle(QStringLiteral("selection-app"));
    field->resize(600, 200);
    field->move(100, 100);
    field->show();
    field->activateWindow();
    field->setFocus();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (field->isActiveWindow() && field->hasFocus()) {
            say("ready");
            poll.stop();
        } else {
            field->activateWindow();
        }
    });
    poll.start(50);
    return app.exec();
}
