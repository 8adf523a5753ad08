/*
 * Keeps an optional engine handle behind a mutex: the destructor destroys a non-null handle, and
 * hasEngine() reports under the same lock whether one is held.
 */
#include "core/RimeCandidateAdapter.h"

namespace velliper {

RimeCandidateAdapter::RimeCandidateAdapter(vl_rime_engine* engine)
    : m_engine(engine)
{ }

RimeCandidateAdapter::~RimeCandidateAdapter()
{
    std::lock_guard lock(m_lock);
    if (m_engine) {
        vl_rime_engine_destroy(m_engine);
        m_engine = nullptr;
    }
}

bool RimeCandidateAdapter::hasEngine() const
{
    std::lock_guard lock(m_lock);
    return m_engine != nullptr;
}

} // namespace velliper
