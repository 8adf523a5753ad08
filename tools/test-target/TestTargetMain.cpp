// The target window of the desktop tests and benchmarks: a line edit, a multi-line editor and a
// password field in a window of its own process, driven over stdin/stdout one line at a time.
//
//   ready <window id>            printed once the window is shown, active and the line has focus
//   focus line|editor|password   focuses that field (activating the window)  -> "ok"
//   text line|editor|password    -> "text <base64 of the field's UTF-8 text>"
//   clear                        empties every field and the key log         -> "ok"
//   keys                         -> "keys <JSON array of the key events since the last call>"
//   window                       -> "window <window id>"
//   quit                         exits
//
// Key events are logged for every widget of the window before the widget sees them:
// {"type":"press"|"release","key":<Qt key>,"text":"...","repeat":bool,"widget":"line"|...}.
#include <QApplication>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

void reply(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class KeyLog : public QObject
{
public:
    QJsonArray events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            // Qt hands a key to the focus widget and, when unhandled, to its parents: log once.
            if (watched == QApplication::focusWidget()) {
                const auto* key = static_cast<QKeyEvent*>(event);
                events.append(QJsonObject {
                    {u"type"_s, event->type() == QEvent::KeyPress ? u"press"_s : u"release"_s},
                    {u"key"_s, key->key()},
                    {u"text"_s, key->text()},
                    {u"repeat"_s, key->isAutoRepeat()},
                    {u"widget"_s, watched->objectName()},
                });
            }
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(u"velliper test target"_s);
    auto* layout = new QFormLayout(&window);
    auto* line = new QLineEdit;
    line->setObjectName(u"line"_s);
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(u"editor"_s);
    auto* password = new QLineEdit;
    password->setObjectName(u"password"_s);
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(u"line"_s, line);
    layout->addRow(u"editor"_s, editor);
    layout->addRow(u"password"_s, password);
    window.resize(420, 260);
    window.move(80, 80);

    KeyLog keyLog;
    app.installEventFilter(&keyLog);

    auto field = [&](const QString& name) -> QWidget* {
        if (name == u"line")
            return line;
        if (name == u"editor")
            return editor;
        if (name == u"password")
            return password;
        return nullptr;
    };
    auto focusField = [&](QWidget* widget) {
        window.raise();
        window.activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
    };
    const QByteArray windowId = QByteArray::number(quint64(window.winId()));

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString verb = command.section(u' ', 0, 0);
            const QString argument = command.section(u' ', 1);
            if (verb == u"focus" && field(argument)) {
                focusField(field(argument));
                reply("ok");
            } else if (verb == u"text" && field(argument)) {
                const QWidget* widget = field(argument);
                const QString text = widget == editor
                    ? editor->toPlainText()
                    : static_cast<const QLineEdit*>(widget)->text();
                reply("text " + text.toUtf8().toBase64());
            } else if (verb == u"clear") {
                line->clear();
                editor->clear();
                password->clear();
                keyLog.events = {};
                reply("ok");
            } else if (verb == u"keys") {
                reply("keys " + QJsonDocument(keyLog.events).toJson(QJsonDocument::Compact));
                keyLog.events = {};
            } else if (verb == u"window") {
                reply("window " + windowId);
            } else if (verb == u"quit") {
                app.quit();
            } else {
                reply("error " + command.toUtf8());
            }
        }
    });

    window.show();
    focusField(line);
    // Ready once the window manager has given the window the focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (window.isActiveWindow() && line->hasFocus()) {
            poll.stop();
            reply("ready " + windowId);
        } else {
            focusField(line);
        }
    });
    poll.start(10);
    return app.exec();
}
