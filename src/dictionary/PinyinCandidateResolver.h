#pragma once

#include <QString>

namespace velliper {

// Pinyin keys as the keyboard types them.
class PinyinCandidateResolver
{
public:
    // The canonical key: lower-case, ü as v, ASCII letters only ("LÜ Xing 1!" -> "lvxing").
    static QString normalize(const QString& text);
};

} // namespace velliper
