#include "core/PinyinCandidateResolver.h"

namespace velliper {

PinyinCandidateResolver::PinyinCandidateResolver(std::shared_ptr<RimeCandidateAdapter> rimeAdapter)
    : m_rimeAdapter(rimeAdapter ? std::move(rimeAdapter) : std::make_shared<RimeCandidateAdapter>())
{ }

} // namespace velliper
