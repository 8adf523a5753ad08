// A window of ours for desktop tests: a line edit, a multi-line editor and a password field, on
// the X server with accessibility on. A test drives it with one JSON command per line on stdin and
// reads one JSON answer per line on stdout (see support/TextTargetWindow.h). It also logs the key
// events its widgets receive, for tests of what reaches an application.

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

void reply(const QJsonObject& answer)
{
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

struct Fields
{
    QLineEdit* line = nullptr;
    QPlainTextEdit* editor = nullptr;
    QLineEdit* password = nullptr;

    QWidget* named(const QString& name) const
    {
        if (name == QLatin1String("line"))
            return line;
        if (name == QLatin1String("editor"))
            return editor;
        if (name == QLatin1String("password"))
            return password;
        return nullptr;
    }
};

// Every key event a widget of the window receives, before the widget handles it.
class KeyLog : public QObject
{
public:
    QJsonArray take() { return std::exchange(m_events, {}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool press = event->type() == QEvent::KeyPress;
        // A key an unhandling widget passes on to its parents is logged once.
        if ((press || event->type() == QEvent::KeyRelease)
            && watched == QApplication::focusWidget()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            m_events.append(QJsonObject {
                {QStringLiteral("type"),
                 press ? QStringLiteral("press") : QStringLiteral("release")},
                {QStringLiteral("key"), key->key()},
                {QStringLiteral("text"), key->text()},
                {QStringLiteral("repeat"), key->isAutoRepeat()},
            });
        }
        return false;
    }

private:
    QJsonArray m_events;
};

QJsonObject describe(QWidget* widget)
{
    QJsonObject answer;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        answer[QStringLiteral("text")] = edit->text();
        answer[QStringLiteral("cursor")] = edit->cursorPosition();
        answer[QStringLiteral("selectionStart")] = edit->selectionStart();
        answer[QStringLiteral("selectionLength")] = edit->selectionLength();
    } else if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
        const QTextCursor cursor = editor->textCursor();
        answer[QStringLiteral("text")] = editor->toPlainText();
        answer[QStringLiteral("cursor")] = cursor.position();
        answer[QStringLiteral("selectionStart")]
            = cursor.hasSelection() ? cursor.selectionStart() : -1;
        answer[QStringLiteral("selectionLength")] = cursor.selectionEnd() - cursor.selectionStart();
    }
    answer[QStringLiteral("focused")] = widget->hasFocus();
    answer[QStringLiteral("active")] = widget->isActiveWindow();
    return answer;
}

void setText(QWidget* widget, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(text);
    else if (auto* editor = qobject_cast<QPlainTextEdit*>(widget))
        editor->setPlainText(text);
}

void select(QWidget* widget, int start, int length)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (length == 0)
            edit->setCursorPosition(start);
        else
            edit->setSelection(start, length);
    } else if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
}

QJsonObject handle(const Fields& fields, QWidget& window, KeyLog& keys, const QJsonObject& command)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    if (name == QLatin1String("keys"))
        return {{QStringLiteral("keys"), keys.take()}};
    if (name == QLatin1String("quit")) {
        QCoreApplication::quit();
        return {{QStringLiteral("ok"), true}};
    }
    // Withdrawn, as a window that closes itself; its widgets and their accessible objects stay.
    if (name == QLatin1String("hide")) {
        window.hide();
        return {{QStringLiteral("ok"), true}};
    }
    if (name == QLatin1String("activate")) {
        window.show();
        window.raise();
        window.activateWindow();
        return {{QStringLiteral("ok"), true}};
    }
    QWidget* field = fields.named(command.value(QStringLiteral("field")).toString());
    if (!field)
        return {{QStringLiteral("error"), QStringLiteral("unknown field")}};
    if (name == QLatin1String("focus")) {
        window.show();
        window.raise();
        window.activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        return describe(field);
    }
    if (name == QLatin1String("set")) {
        setText(field, command.value(QStringLiteral("text")).toString());
        return describe(field);
    }
    if (name == QLatin1String("select")) {
        select(field, command.value(QStringLiteral("start")).toInt(),
               command.value(QStringLiteral("length")).toInt());
        return describe(field);
    }
    if (name == QLatin1String("get"))
        return describe(field);
    // The next change of the field's text keeps the window busy for "ms", as a slow application
    // would be: a request that made the change is answered only after that.
    if (name == QLatin1String("slowNextEdit")) {
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            const auto ms = command.value(QStringLiteral("ms")).toInt();
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(edit, &QLineEdit::textChanged, edit, [connection, ms] {
                QObject::disconnect(*connection);
                QThread::msleep(ulong(ms));
            });
            return describe(field);
        }
        return {{QStringLiteral("error"), QStringLiteral("not a line edit")}};
    }
    // Once the field's text contains "text", the window says so unasked, with the time on
    // CLOCK_MONOTONIC: {"arrived": <field>, "ns": <time>} (for the benchmarks' end of a dictation).
    if (name == QLatin1String("watch")) {
        const QString expected = command.value(QStringLiteral("text")).toString();
        const QString fieldName = command.value(QStringLiteral("field")).toString();
        auto connection = std::make_shared<QMetaObject::Connection>();
        const auto check = [connection, field, expected, fieldName] {
            if (!describe(field).value(QStringLiteral("text")).toString().contains(expected))
                return;
            QObject::disconnect(*connection);
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            reply({{QStringLiteral("arrived"), fieldName},
                   {QStringLiteral("ns"), qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec}});
        };
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            *connection = QObject::connect(edit, &QLineEdit::textChanged, edit, check);
        else if (auto* editor = qobject_cast<QPlainTextEdit*>(field))
            *connection = QObject::connect(editor, &QPlainTextEdit::textChanged, editor, check);
        return describe(field);
    }
    // Right after answering, the window is busy for "ms", as a loaded application is: what
    // reaches it meanwhile waits in its queues.
    if (name == QLatin1String("pause")) {
        const auto ms = command.value(QStringLiteral("ms")).toInt();
        QTimer::singleShot(0, field, [ms] { QThread::msleep(ulong(ms)); });
        return describe(field);
    }
    return {{QStringLiteral("error"), QStringLiteral("unknown command")}};
}

} // namespace

int main(int argc, char** argv)
{
    // The bridge to the accessibility bus exists only on the X11 platform, and Qt checks the
    // switch once at start-up.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velliper-text-target"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Velliper text target"));
    auto* layout = new QVBoxLayout(&window);
    Fields fields;
    fields.line = new QLineEdit(&window);
    fields.line->setAccessibleName(QStringLiteral("line"));
    fields.editor = new QPlainTextEdit(&window);
    fields.editor->setAccessibleName(QStringLiteral("editor"));
    fields.password = new QLineEdit(&window);
    fields.password->setEchoMode(QLineEdit::Password);
    fields.password->setAccessibleName(QStringLiteral("password"));
    layout->addWidget(fields.line);
    layout->addWidget(fields.editor);
    layout->addWidget(fields.password);
    window.resize(480, 320);
    window.show();
    window.raise();
    window.activateWindow();
    fields.line->setFocus(Qt::OtherFocusReason);
    KeyLog keys;
    app.installEventFilter(&keys);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            reply(handle(fields, window, keys, QJsonDocument::fromJson(line).object()));
        }
    });

    reply({{QStringLiteral("ready"), true},
           {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
           {QStringLiteral("window"), QString::number(quint64(window.winId()))}});
    return app.exec();
}
