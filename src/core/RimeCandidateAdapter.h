#pragma once

#include "core/VlRimeEngine.h"

#include <mutex>

namespace velliper {

// Owns the companion pinyin engine handle, if any, and releases it exactly once on destruction.
class RimeCandidateAdapter
{
public:
    RimeCandidateAdapter() = default;
    // Takes ownership of `engine` (may be null).
    explicit RimeCandidateAdapter(vl_rime_engine* engine);
    ~RimeCandidateAdapter();

    RimeCandidateAdapter(const RimeCandidateAdapter&) = delete;
    RimeCandidateAdapter& operator=(const RimeCandidateAdapter&) = delete;

    bool hasEngine() const;

private:
    mutable std::mutex m_lock; // guards the engine
    vl_rime_engine* m_engine = nullptr;
};

} // namespace velliper
