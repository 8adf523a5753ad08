#include "foundation/WorkingSet.h"

#include "foundation/MainThread.h"

#include <QFile>

#include <algorithm>
#include <malloc.h>
#include <optional>
#include <sys/mman.h>

namespace velliper {

namespace {

// "7f00-7f10 r--p 00000000 08:01 1234   /usr/lib/libx.so": the range, and whether it is a
// read-only mapping of a file still present on disk.
std::optional<std::pair<MappedRange, bool>> parseHeader(QByteArrayView line,
                                                        const QList<QByteArrayView>& keep)
{
    const auto fields = QByteArray(line.data(), line.size()).simplified().split(' ');
    if (fields.size() < 5)
        return std::nullopt;
    const auto bounds = fields[0].split('-');
    const QByteArray& permissions = fields[1];
    if (bounds.size() != 2 || permissions.size() != 4)
        return std::nullopt;
    bool startOk = false, endOk = false;
    const MappedRange range {bounds[0].toULongLong(&startOk, 16),
                             bounds[1].toULongLong(&endOk, 16)};
    if (!startOk || !endOk)
        return std::nullopt;
    const QByteArray path = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
    // memfd and deleted files have no file to come back from.
    const bool file = fields[4] != "0" && path.startsWith('/') && !path.startsWith("/memfd:")
        && !path.startsWith("/dev/") && !path.endsWith("(deleted)");
    const QByteArrayView name = QByteArrayView(path).sliced(path.lastIndexOf('/') + 1);
    const bool kept = std::any_of(keep.begin(), keep.end(),
                                  [&](QByteArrayView prefix) { return name.startsWith(prefix); });
    return std::pair {range, file && !kept && permissions[0] == 'r' && permissions[1] != 'w'};
}

bool isHeader(QByteArrayView line)
{
    // Headers start with a lower-case hexadecimal address, field lines with a capitalised name.
    return !line.isEmpty()
        && ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
}

} // namespace

std::vector<MappedRange> unchangedReadOnlyFileMappings(QByteArrayView smaps,
                                                       const QList<QByteArrayView>& keep)
{
    std::vector<MappedRange> ranges;
    // The mapping being read, while it still qualifies.
    std::optional<MappedRange> current;
    int privatePagesSeen = 0; // "Anonymous:" and "Swap:" both read as 0 so far
    const auto finish = [&] {
        if (current && privatePagesSeen == 2)
            ranges.push_back(*current);
        current.reset();
        privatePagesSeen = 0;
    };
    qsizetype begin = 0;
    while (begin < smaps.size()) {
        qsizetype end = smaps.indexOf('\n', begin);
        if (end < 0)
            end = smaps.size();
        const QByteArrayView line = smaps.sliced(begin, end - begin);
        begin = end + 1;
        if (isHeader(line)) {
            finish();
            if (const auto header = parseHeader(line, keep); header && header->second)
                current = header->first;
            continue;
        }
        // Pages a write made private, resident ("Anonymous:") or swapped out ("Swap:"), would be
        // lost: a mapping with any of them stays.
        for (const QByteArrayView field : {QByteArrayView("Anonymous:"), QByteArrayView("Swap:")}) {
            if (!current || !line.startsWith(field))
                continue;
            const QByteArray value = line.sliced(field.size()).toByteArray().simplified();
            if (value == "0 kB")
                ++privatePagesSeen;
            else
                current.reset();
        }
    }
    finish();
    return ranges;
}

void trimWorkingSet(const QList<QByteArrayView>& keep)
{
    Q_ASSERT(isMainThread());
    malloc_trim(0);
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    for (const MappedRange& range : unchangedReadOnlyFileMappings(smaps.readAll(), keep))
        madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
}

} // namespace velliper
