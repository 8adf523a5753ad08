/*
 * Two mutex-guarded collectors that a test shares with work on other threads: one takes plain
 * integers, the other a short record of each exception handed to it. Writers append under the lock
 * and readers get a copy of the vector, so a test can walk what it read while appending goes on.
 */
#pragma once

#include "foundation/Error.h"
#include "foundation/EscapedErrors.h"

#include <QString>

#include <mutex>
#include <vector>

namespace velliper::test {

// A list that work on other threads appends to and the test reads.
class Log
{
public:
    void add(int value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(value);
    }
    std::vector<int> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    // Locks only inside values(); taking m_mutex here as well would lock a non-recursive mutex
    // twice.
    size_t size() const { return values().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_values;
};

// Keeps what escapes, as the composition root's recorder would record it.
class RecordingRecorder : public EscapedErrorRecorder
{
public:
    struct Entry
    {
        QString category;
        QString where;
        QString domain;
        qint64 code;
    };

    void record(const QLoggingCategory& category, const QString& where,
                const std::exception& error) noexcept override
    {
        std::lock_guard lock(m_mutex);
        // Boiled down to domain and code at once, so no entry refers to the exception afterwards.
        m_entries.push_back({QString::fromLatin1(category.categoryName()), where,
                             errorDomain(error), errorCode(error)});
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace velliper::test
