#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace velliper::test {

// Records every Qt log message while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    bool contains(const QString& text) const
    {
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
            capture->m_messages.append(QString::fromUtf8(context.category ? context.category : "")
                                       + u' ' + message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace velliper::test
