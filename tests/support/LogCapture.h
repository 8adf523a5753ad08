/*
 * Captures Qt's log output by swapping in its own message handler on construction and putting the
 * earlier one back on destruction. Qt calls a plain function, so the handler finds the live
 * capture through a static pointer and appends category and text to its list. Readers lock the
 * same mutex as the handler and return copies, so they may run while other threads log.
 */
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace velliper::test {

// Records every Qt log message, from any thread, while it lives; one capture at a time.
class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so that its first message already finds a capture.
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // The reverse of construction: once the pointer is cleared, new messages already go to the
        // earlier handler.
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "<category> <message>" per message, oldest first.
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList lines;
        for (const auto& [category, message] : m_messages)
            lines.append(category + u' ' + message);
        return lines;
    }

    // The messages of one category ("default" for plain qWarning and the like).
    QStringList messages(const QString& category) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList lines;
        for (const auto& [c, message] : m_messages) {
            if (c == category)
                lines.append(message);
        }
        return lines;
    }

    bool contains(const QString& text) const
    {
        // Searches the joined lines, so a text found in the category name matches too.
        for (const QString& message : messages()) {
            if (message.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (LogCapture* capture = instance()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_messages.emplace_back(
                QString::fromUtf8(context.category ? context.category : ""), message);
        }
    }

    mutable QMutex m_mutex;
    std::vector<std::pair<QString, QString>> m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace velliper::test
