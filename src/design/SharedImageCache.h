#pragma once

#include <QCache>
#include <QImage>

#include <algorithm>
#include <mutex>

namespace velliper {

// Every shared image cache of the process together. An item that shows a shared image keeps its
// own copy of it (a shape keeps its picture), so a cache alone holds what no item shows any more:
// a closed window's pictures, and the shadows and symbols that pictures and paints are made from.
// Any thread.
class SharedImages
{
public:
    // Each cache lets go of the images that only it holds; they are made again when painted.
    static void releaseUnheld();
    // What the caches hold, in kilobytes (each image counts at least one).
    static qsizetype kilobytes();
};

// A cache that SharedImages reaches while it lives.
class RegisteredImageCache
{
public:
    RegisteredImageCache(const RegisteredImageCache&) = delete;
    RegisteredImageCache& operator=(const RegisteredImageCache&) = delete;

    virtual void releaseUnheld() = 0;
    virtual qsizetype kilobytes() const = 0;

protected:
    RegisteredImageCache();
    virtual ~RegisteredImageCache();
};

// Images that many items paint alike (a symbol at one size and colour, a shadow of one shape),
// made once and shared: the least recently used go first once the images pass `maxBytes`.
// Key needs qHash and ==.
//
// Any thread (painted items paint on the scene graph's render thread); an image is made outside
// the lock, so two threads may both make a missing one.
template<class Key>
class SharedImageCache final : public RegisteredImageCache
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

    void releaseUnheld() override
    {
        std::lock_guard lock(m_mutex);
        // Each look-up moves its image to the front: the ones that stay are all in use alike.
        const QList<Key> keys = m_images.keys();
        for (const Key& key : keys) {
            if (m_images.object(key)->isDetached())
                m_images.remove(key);
        }
    }

    qsizetype kilobytes() const override
    {
        std::lock_guard lock(m_mutex);
        return m_images.totalCost();
    }

private:
    // In kilobytes: QCache's costs are ints.
    static qsizetype costOf(qsizetype bytes) { return std::max<qsizetype>(1, bytes / 1024); }

    mutable std::mutex m_mutex;
    QCache<Key, QImage> m_images;
};

} // namespace velliper
