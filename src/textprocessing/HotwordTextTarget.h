#pragma once

#include "platform/AccessibilityBackend.h"

#include <QString>

#include <optional>

namespace velliper {

// The text element watched for the user's corrections of a typed text.
struct HotwordTextTarget
{
    // The element that had the keyboard focus when the target was captured, or the active
    // window when nothing had.
    AccessibleElement originalElement;
    // The element whose text is read; the original element when no better one was found. May
    // change during an observation (rebinding).
    AccessibleElement resolvedElement;
    // The process of the original element; none when it cannot be read.
    std::optional<qint32> sourcePID;
};

// One reading of the watched element.
struct HotwordTextSnapshot
{
    QString text;
    // The selection (or caret) in UTF-16 positions of the element's whole text, when readable.
    std::optional<TextRange> selection;

    bool operator==(const HotwordTextSnapshot&) const = default;
};

} // namespace velliper
