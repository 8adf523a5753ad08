#pragma once

#include "foundation/TextOffsets.h"
#include "platform/AccessibilityBackend.h"
#include "platform/atspi/AtspiConnection.h"

#include <QString>

#include <optional>
#include <utility>

// Text of an element in the units its toolkit counts. Call on the connection's thread.
namespace velliper::atspi {

// Qt counts text offsets and insertion lengths in UTF-16 code units; ATK toolkits count offsets
// in code points and insertion lengths in UTF-8 bytes.
bool countsUtf16(AtspiAccessible* object);

// The whole text in the toolkit's own call; nothing for an element without text.
std::optional<QString> wholeText(AtspiAccessible* object, AccessibilityError* error = nullptr);

// The selection (or the caret) in the toolkit's unit.
std::optional<std::pair<qsizetype, qsizetype>> selectionInToolkitUnits(AtspiAccessible* object);

// Positions in the toolkit's unit and in UTF-16 for one element; the text is read only when the
// units differ.
class OffsetUnits
{
public:
    explicit OffsetUnits(AtspiAccessible* object)
        : m_object(object)
        , m_utf16(countsUtf16(object))
    { }

    bool isUtf16() const { return m_utf16; }

    std::optional<qsizetype> toUtf16(qsizetype offset)
    {
        if (m_utf16)
            return offset;
        if (!loadText())
            return std::nullopt;
        return utf16OffsetFromCodePoints(*m_text, offset);
    }

    std::optional<qsizetype> fromUtf16(qsizetype offset)
    {
        if (m_utf16)
            return offset;
        if (!loadText())
            return std::nullopt;
        return codePointOffsetFromUtf16(*m_text, offset);
    }

    // The inserted text's length as the toolkit's insertion expects it.
    int insertionLength(const QString& inserted) const
    {
        return int(m_utf16 ? inserted.size() : inserted.toUtf8().size());
    }
    qsizetype advance(const QString& inserted) const
    {
        return m_utf16 ? inserted.size() : codePointOffsetFromUtf16(inserted, inserted.size());
    }

private:
    bool loadText()
    {
        if (!m_text)
            m_text = wholeText(m_object);
        return m_text.has_value();
    }

    AtspiAccessible* m_object;
    bool m_utf16;
    std::optional<QString> m_text;
};

} // namespace velliper::atspi
