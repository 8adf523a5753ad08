#pragma once

#include <QCache>
#include <QImage>

#include <algorithm>
#include <mutex>

namespace velliper {

// Images that many items paint alike (a symbol at one size and colour, a shadow of one shape),
// made once and shared: the least recently used go first once the images pass `maxBytes`.
// Key needs qHash and ==.
//
// Any thread (painted items paint on the scene graph's render thread); an image is made outside
// the lock, so two threads may both make a missing one. Lives as long as the process.
template<class Key>
class SharedImageCache
{
public:
    explicit SharedImageCache(qsizetype maxBytes)
        : m_images(costOf(maxBytes))
    { }

    // The cached image of `key`, or `make()` (kept when it fits the bound).
    template<class Make>
    QImage image(const Key& key, Make&& make)
    {
        {
            std::lock_guard lock(m_mutex);
            if (const QImage* found = m_images.object(key))
                return *found;
        }
        QImage made = make();
        if (!made.isNull()) {
            std::lock_guard lock(m_mutex);
            m_images.insert(key, new QImage(made), costOf(made.sizeInBytes()));
        }
        return made;
    }

    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_images.count();
    }

private:
    // In kilobytes: QCache's costs are ints.
    static qsizetype costOf(qsizetype bytes) { return std::max<qsizetype>(1, bytes / 1024); }

    mutable std::mutex m_mutex;
    QCache<Key, QImage> m_images;
};

} // namespace velliper
