#pragma once

#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <vector>

namespace velliper {

// An address range of this process, [start, end).
struct MappedRange
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;

    friend bool operator==(const MappedRange&, const MappedRange&) = default;
};

// The mappings of a /proc/<pid>/smaps text whose resident pages can be dropped without losing
// anything: read-only mappings of a file (libraries, the executable, fonts) with no page that a
// write made private. Their pages come back from the file (the page cache) on their next use.
// Files whose name starts with one of `keep` are left out.
std::vector<MappedRange> unchangedReadOnlyFileMappings(QByteArrayView smaps,
                                                       const QList<QByteArrayView>& keep = {});

// The libraries that drawing a Qt Quick window runs through (Qt, the C and C++ runtimes, FreeType,
// HarfBuzz). A trim that keeps them resident leaves the floating panel's first frame as quick as
// before; dropping them too doubled it (15 to 30 ms).
inline const QList<QByteArrayView> kDrawingLibraries {"libQt6",    "libc.so",     "libm.so",
                                                      "libstdc++", "libfreetype", "libharfbuzz"};

// Hands back to the system what the process no longer uses after a big release (the main window
// closed): the free pages of every malloc arena, and the resident pages of the mappings above
// (files named with a prefix in `keep` stay resident).
// Main thread only: fonts are mapped and unmapped there, and libraries are never unloaded, so no
// range changes owner between the read of smaps and the drop. Takes a few milliseconds.
void trimWorkingSet(const QList<QByteArrayView>& keep = {});

} // namespace velliper
