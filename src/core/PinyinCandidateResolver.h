#pragma once

#include "core/RimeCandidateAdapter.h"

#include <QString>

#include <memory>

namespace velliper {

// Pinyin candidates for the companion input method. The instance side holds the engine adapter;
// the static pinyin text operations shared with the personal dictionary live here too.
class PinyinCandidateResolver
{
public:
    explicit PinyinCandidateResolver(std::shared_ptr<RimeCandidateAdapter> rimeAdapter
                                     = std::make_shared<RimeCandidateAdapter>());

    const std::shared_ptr<RimeCandidateAdapter>& rimeAdapter() const { return m_rimeAdapter; }

    // The canonical pinyin key: lower-case, ü as v, ASCII letters only ("LÜ Xing 1!" -> "lvxing").
    static QString normalize(const QString& text);

private:
    std::shared_ptr<RimeCandidateAdapter> m_rimeAdapter;
};

} // namespace velliper
