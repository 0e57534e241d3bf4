// A program of another X client for the paste and selection tests.
//   tool_paste_target                  a line edit; on Return it prints its
//                                      text (UTF-8, one line) and ends at once
//   tool_paste_target --echo           the same, and it prints its text each
//                                      time it changes
//   Flags after --echo (or alone) change how the line edit reads a paste:
//     --poll            it also reads the clipboard every 100 ms, as programs
//                       that watch the clipboard do
//     --ignore-paste    its paste stroke reads nothing (a viewer, a list); it
//                       prints "paste ignored"
//     --read-elsewhere  its paste stroke reads the clipboard through another X
//                       connection (a --read of its own), then inserts the text
//     --read-own-connection
//                       its paste stroke reads the clipboard through a second
//                       X connection of this process, as programs built on
//                       some clipboard libraries do, then inserts the text
//   tool_paste_target --read [FORMAT]  prints the clipboard's text once, as a
//                                      clipboard manager would read it (and
//                                      the hex of FORMAT's data on a second
//                                      line), and ends
//   tool_paste_target --own TEXT       copies TEXT, with raw bytes under
//                                      "application/x-norvel-test", as a
//                                      user's copy in another program; prints
//                                      "owned" and stays until ended
//   tool_paste_target --own-primary TEXT
//                                      the same for the PRIMARY selection (a
//                                      selection made in another program)
//   tool_paste_target --own-string TEXT
//                                      copies TEXT as an older X program
//                                      does: offered only as STRING
//                                      (Latin-1); prints "owned" and stays
//                                      until another program takes it
//   tool_paste_target --own-slow-text MS TEXT
//                                      copies TEXT, and hands it out MS
//                                      milliseconds after each request
//                                      (prints "asked" when one comes)
//   tool_paste_target --own-images MS [TEXT]
//                                      copies a photo as an image viewer
//                                      does: offers a dozen image formats
//                                      (and TEXT as text, when given) and
//                                      encodes each when asked, which takes
//                                      MS milliseconds; prints "encoding F"
//                                      and "encoded F" around each
//   tool_paste_target --field [button] a form of a button and a line edit
//                                      (the button has the focus first when
//                                      asked); Return sends the line and
//                                      empties the field; prints "state "
//                                      and all it holds at each change: the
//                                      lines sent, each ended by "⏎", then
//                                      the field's text
//   tool_paste_target --field field --slow-paste MS
//                                      the same, taking MS milliseconds over
//                                      a paste stroke before the field reads
//                                      (a program slow with its input)
//   tool_paste_target --watch          a clipboard manager of the kind that
//                                      watches the clipboard and reads each
//                                      new one a moment (200 ms) after it
//                                      changed, and answers no save request
//                                      at a program's exit: prints "kept "
//                                      and the text each time it took one
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <memory>

namespace {

void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

xcb_window_t smallWindow(xcb_connection_t *c, uint32_t events)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
}

// The clipboard's UTF-8 text, read through a connection of its own.
QString readThroughOwnConnection()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QString text;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t window = smallWindow(c, 0);
        const xcb_atom_t property = internAtom(c, "TOOL_PASTE");
        xcb_convert_selection(c, window, internAtom(c, "CLIPBOARD"), internAtom(c, "UTF8_STRING"), property,
                              XCB_CURRENT_TIME);
        xcb_flush(c);
        while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
            const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            std::free(event);
            if (!notify)
                continue;
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
            if (reply)
                text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                         xcb_get_property_value_length(reply));
            std::free(reply);
            break;
        }
    }
    xcb_disconnect(c);
    return text;
}

// Owns the clipboard with TEXT offered only as STRING, until another takes it.
int ownAsString(const QString &text)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_window_t window = smallWindow(c, 0);
    const xcb_atom_t clipboard = internAtom(c, "CLIPBOARD"), targets = internAtom(c, "TARGETS");
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(c);
    say(QStringLiteral("owned"));
    const QByteArray latin1 = text.toLatin1();
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(event);
            break;
        }
        if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<xcb_selection_request_event_t *>(event);
            xcb_atom_t property = request->property ? request->property : request->target;
            if (request->target == targets) {
                const xcb_atom_t offered[] = {targets, XCB_ATOM_STRING};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32, 2,
                                    offered);
            } else if (request->target == XCB_ATOM_STRING) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_STRING, 8,
                                    uint32_t(latin1.size()), latin1.constData());
            } else {
                property = XCB_NONE;
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = property;
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
            xcb_flush(c);
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return 0;
}

// Takes the line edit's paste stroke over.
class PasteStroke : public QObject
{
public:
    enum class Read { nothing, elsewhere, ownConnection };
    PasteStroke(QLineEdit *edit, Read read) : QObject(edit), m_edit(edit), m_read(read) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        if (!static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            return QObject::eventFilter(watched, event);
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            if (m_read == Read::elsewhere)
                readElsewhere();
            else if (m_read == Read::ownConnection)
                m_edit->insert(readThroughOwnConnection());
            else
                say(QStringLiteral("paste ignored"));
        }
        return true;
    }

private:
    void readElsewhere()
    {
        auto *reader = new QProcess(this);
        connect(reader, &QProcess::finished, this, [this, reader] {
            QString text = QString::fromUtf8(reader->readAllStandardOutput());
            if (text.endsWith(u'\n'))
                text.chop(1);
            m_edit->insert(text);
            reader->deleteLater();
        });
        reader->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read")});
    }

    QLineEdit *m_edit;
    Read m_read;
};

// Takes a while over each paste stroke before letting it through.
class SlowKeys : public QObject
{
public:
    explicit SlowKeys(int ms) : m_ms(ms) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste))
            QThread::msleep(unsigned(m_ms));
        return QObject::eventFilter(watched, event);
    }

private:
    int m_ms;
};

// A text handed out slowly, as a program busy with something else does.
class SlowText : public QMimeData
{
public:
    SlowText(int ms, QString text) : m_ms(ms), m_text(std::move(text)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &format) const override { return format == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        if (format != QLatin1String("text/plain"))
            return {};
        say(QStringLiteral("asked"));
        QThread::msleep(unsigned(m_ms));
        return m_text;
    }

private:
    int m_ms;
    QString m_text;
};

// A photo on the clipboard: every image format is made when asked for.
class SlowImages : public QMimeData
{
public:
    SlowImages(int ms, QString text) : m_ms(ms), m_text(std::move(text)) {}
    QStringList formats() const override
    {
        QStringList formats = imageFormats();
        if (!m_text.isEmpty())
            formats << QStringLiteral("text/plain");
        return formats;
    }
    bool hasFormat(const QString &format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        if (format == QLatin1String("text/plain"))
            return m_text.isEmpty() ? QVariant() : QVariant(m_text);
        if (!imageFormats().contains(format))
            return {};
        say(QStringLiteral("encoding ") + format);
        QThread::msleep(ulong(m_ms));
        say(QStringLiteral("encoded ") + format);
        return QByteArray(2 << 20, 'p');
    }

private:
    static QStringList imageFormats()
    {
        return {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/bmp"),
                QStringLiteral("image/tiff"), QStringLiteral("image/x-icon"), QStringLiteral("image/x-portable-pixmap"),
                QStringLiteral("image/webp"), QStringLiteral("image/gif"), QStringLiteral("image/x-tga"),
                QStringLiteral("image/x-xbitmap"), QStringLiteral("image/x-xpixmap"), QStringLiteral("image/avif")};
    }
    int m_ms;
    QString m_text;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("paste-target"));
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("--read")) {
        say(QApplication::clipboard()->text());
        if (args.size() > 1) {
            const QMimeData *data = QApplication::clipboard()->mimeData();
            say(data ? QString::fromLatin1(data->data(args.at(1)).toHex()) : QString());
        }
        return 0;
    }
    if (mode == QLatin1String("--own-slow-text")) {
        QApplication::clipboard()->setMimeData(new SlowText(args.value(1).toInt(), args.value(2)));
        say(QStringLiteral("owned"));
        return app.exec();
    }
    if (mode == QLatin1String("--own-string"))
        return ownAsString(args.value(1));
    if (mode == QLatin1String("--own-images")) {
        QApplication::clipboard()->setMimeData(new SlowImages(args.value(1).toInt(), args.value(2)));
        say(QStringLiteral("owned"));
        return app.exec();
    }
    if (mode == QLatin1String("--watch")) {
        QTimer settle;
        settle.setSingleShot(true);
        settle.setInterval(200);
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, &settle, qOverload<>(&QTimer::start));
        QObject::connect(&settle, &QTimer::timeout, [] {
            // An owner that went leaves nothing to read; the last text kept stays.
            const QString text = QApplication::clipboard()->text();
            if (!text.isEmpty())
                say(QStringLiteral("kept ") + text);
        });
        say(QStringLiteral("watching"));
        return app.exec();
    }
    if (mode == QLatin1String("--own") || mode == QLatin1String("--own-primary")) {
        auto *data = new QMimeData;
        data->setText(args.value(1));
        data->setData(QStringLiteral("application/x-norvel-test"), QByteArrayLiteral("\x01\x02 raw"));
        QApplication::clipboard()->setMimeData(
            data, mode == QLatin1String("--own") ? QClipboard::Clipboard : QClipboard::Selection);
        say(QStringLiteral("owned"));
        return app.exec();
    }
    if (mode == QLatin1String("--field")) {
        QWidget form;
        auto *button = new QPushButton(QStringLiteral("Tamam"), &form);
        auto *field = new QLineEdit(&form);
        auto *layout = new QVBoxLayout(&form);
        layout->addWidget(button);
        layout->addWidget(field);
        auto sent = std::make_shared<QString>();
        const auto show = [sent, field] { say(QStringLiteral("state ") + *sent + field->text()); };
        QObject::connect(field, &QLineEdit::textChanged, show);
        QObject::connect(field, &QLineEdit::returnPressed, [sent, field, show] {
            *sent += field->text() + QStringLiteral("⏎");
            if (field->text().isEmpty())
                show();
            field->clear();
        });
        std::unique_ptr<QObject> slowPaste;
        if (const qsizetype at = args.indexOf(QLatin1String("--slow-paste")); at > 0) {
            // Qt has answered a ping that came after the stroke by then.
            slowPaste.reset(new SlowKeys(args.value(at + 1).toInt()));
            field->installEventFilter(slowPaste.get());
        }
        form.show();
        (args.value(1) == QLatin1String("button") ? static_cast<QWidget *>(button) : field)->setFocus();
        QTimer::singleShot(200, [] { say(QStringLiteral("ready")); });
        return app.exec();
    }
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(400, 40);
    if (args.contains(QLatin1String("--echo")))
        QObject::connect(&edit, &QLineEdit::textChanged, [](const QString &text) { say(text); });
    QTimer poll;
    if (args.contains(QLatin1String("--poll"))) {
        QObject::connect(&poll, &QTimer::timeout, [] { QApplication::clipboard()->text(); });
        poll.start(100);
    }
    if (args.contains(QLatin1String("--ignore-paste")))
        edit.installEventFilter(new PasteStroke(&edit, PasteStroke::Read::nothing));
    if (args.contains(QLatin1String("--read-elsewhere")))
        edit.installEventFilter(new PasteStroke(&edit, PasteStroke::Read::elsewhere));
    if (args.contains(QLatin1String("--read-own-connection")))
        edit.installEventFilter(new PasteStroke(&edit, PasteStroke::Read::ownConnection));
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] {
        say(edit.text());
        // At once: a quit through the event loop would still handle keys
        // that came after the Return (a loaded machine lets them in first).
        std::_Exit(0);
    });
    edit.show();
    say(QStringLiteral("ready"));
    return app.exec();
}
