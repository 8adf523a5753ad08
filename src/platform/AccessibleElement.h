#pragma once

#include <QHashFunctions>
#include <QString>

#include <memory>

namespace velliper {

// A user-interface element of another application, as an accessibility backend handed it out.
// Identity is the element's address on the accessibility bus (bus name and object path): two
// references to one element compare equal whatever handle they carry.
//
// A value: copies share the backend's handle, which the backend releases (on its own thread)
// when the last copy goes. Any thread may copy and destroy it; only the backend that made it
// reads the handle.
class AccessibleElement
{
public:
    // What a backend keeps to reach the element again.
    class Handle
    {
    public:
        virtual ~Handle() = default;
    };

    AccessibleElement() = default;
    AccessibleElement(QString busName, QString objectPath,
                      std::shared_ptr<const Handle> handle = {})
        : m_busName(std::move(busName))
        , m_objectPath(std::move(objectPath))
        , m_handle(std::move(handle))
    { }

    const QString& busName() const { return m_busName; }
    const QString& objectPath() const { return m_objectPath; }
    // "<bus name><object path>": the element's identity as one text (for logs and sets).
    QString identity() const { return m_busName + m_objectPath; }

    const Handle* handle() const { return m_handle.get(); }

    friend bool operator==(const AccessibleElement& a, const AccessibleElement& b)
    {
        return a.m_busName == b.m_busName && a.m_objectPath == b.m_objectPath;
    }

private:
    QString m_busName;
    QString m_objectPath;
    std::shared_ptr<const Handle> m_handle;
};

inline size_t qHash(const AccessibleElement& element, size_t seed = 0)
{
    return qHashMulti(seed, element.busName(), element.objectPath());
}

} // namespace velliper
