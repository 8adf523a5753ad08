#pragma once

// A figure printed with its target beside it, for whoever reads a run's table.
#include <benchmark/benchmark.h>
#include <string>

namespace velliper::bench {

// Sets the counter `name` to `value` and "<name>_target" to `target`.
inline void reportAgainstTarget(benchmark::State& state, const char* name, double value,
                                double target)
{
    state.counters[name] = value;
    state.counters[std::string(name) + "_target"] = target;
}

} // namespace velliper::bench
