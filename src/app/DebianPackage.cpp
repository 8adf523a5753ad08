/*
 * Reads a package's name and version by running dpkg-deb, and orders two version strings by
 * Debian's rules. A comparison splits both strings into epoch, upstream and revision and lets the
 * first of these that differs decide; compareParts() judges the last two. The reader waits for its
 * child process in short steps, so that the stop token and the deadline are noticed meanwhile. The
 * two tasks share no state.
 */
#include "app/DebianPackage.h"

#include "foundation/Clock.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// ASCII digits only; QChar::isDigit() would also accept the digits of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The weight of a character in the non-digit runs; 0 for a digit or the end.
int order(QStringView text, qsizetype i)
{
    if (i >= text.size() || isDigit(text[i]))
        return 0;
    const QChar c = text[i];
    if (isAsciiLetter(c))
        return c.unicode();
    // Below the 0 of the end, so "1.0~rc1" comes before "1.0".
    if (c == u'~')
        return -1;
    // The offset lifts other characters above the letters: "+" is 43 and would sort before "a"
    // (97), but weighs 65579 here.
    return c.unicode() + 0x10000;
}

// Alternating runs of non-digits (by weight) and digits (by value), as the package tools do.
int compareParts(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() || j < b.size()) {
        // Runs while either side still has a non-digit. Weight 0 belongs to digits and the end
        // alone, so equal weights mean the same character on both sides, and both indexes can
        // advance.
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            const int left = order(a, i);
            const int right = order(b, j);
            if (left != right)
                return left < right ? -1 : 1;
            ++i;
            ++j;
        }
        // Leading zeros carry no value: "007" equals "7", and a missing number equals "0".
        while (i < a.size() && a[i] == u'0')
            ++i;
        while (j < b.size() && b[j] == u'0')
            ++j;
        // The first differing digit decides only between numbers of equal length: for "100" and
        // "99" it says lower, but the left side has a digit over and is higher. Nothing is
        // converted to an integer, so long numbers cannot overflow.
        int firstDifference = 0;
        while (i < a.size() && j < b.size() && isDigit(a[i]) && isDigit(b[j])) {
            if (firstDifference == 0 && a[i] != b[j])
                firstDifference = a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
        if (i < a.size() && isDigit(a[i]))
            return 1; // the longer number
        if (j < b.size() && isDigit(b[j]))
            return -1;
        if (firstDifference != 0)
            return firstDifference;
    }
    return 0;
}

struct Parts
{
    qint64 epoch = 0;
    QStringView upstream;
    QStringView revision;
};

// The parts are views into the caller's string, which must outlive them. The first colon and the
// last hyphen divide it: "1:2.0-3-4" gives epoch 1, upstream "2.0-3" and revision "4".
Parts split(QStringView version)
{
    Parts parts;
    if (const qsizetype colon = version.indexOf(u':'); colon >= 0) {
        // Text that is not a number converts to 0, the same as no epoch.
        parts.epoch = version.left(colon).toLongLong();
        version = version.mid(colon + 1);
    }
    if (const qsizetype hyphen = version.lastIndexOf(u'-'); hyphen >= 0) {
        parts.revision = version.mid(hyphen + 1);
        version = version.left(hyphen);
    }
    parts.upstream = version;
    return parts;
}

} // namespace

int DebianPackage::compareVersions(const QString& a, const QString& b)
{
    const Parts left = split(QStringView(a).trimmed());
    const Parts right = split(QStringView(b).trimmed());
    if (left.epoch != right.epoch)
        return left.epoch < right.epoch ? -1 : 1;
    if (const int upstream = compareParts(left.upstream, right.upstream); upstream != 0)
        return upstream;
    return compareParts(left.revision, right.revision);
}

std::optional<DebianPackage::Identity>
DebianPackage::readIdentity(const QString& path, Seconds timeout, std::stop_token stop)
{
    const QString program = QStandardPaths::findExecutable(u"dpkg-deb"_s);
    if (program.isEmpty())
        return std::nullopt;
    QProcess reader;
    reader.setProgram(program);
    reader.setArguments({u"--field"_s, path, u"Package"_s, u"Version"_s});
    // Keeps what dpkg-deb writes to stderr out of the output parsed below.
    reader.setProcessChannelMode(QProcess::SeparateChannels);
    reader.start(QIODevice::ReadOnly);
    const double deadline = uptimeSeconds() + timeout.count();
    // False means either that 100 ms passed or that the process is not running, for example
    // because it failed to start; the state check tells them apart.
    while (!reader.waitForFinished(100)) {
        if (reader.state() == QProcess::NotRunning || stop.stop_requested()
            || uptimeSeconds() > deadline) {
            reader.kill();
            // Gives the killed child up to a second to be collected before the QProcess is
            // destroyed.
            reader.waitForFinished(1000);
            return std::nullopt;
        }
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return std::nullopt;
    Identity identity;
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        // Only the first colon divides the line, so the epoch in "Version: 1:2.0" stays in the
        // value. Lines without a field name are skipped.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray field = line.left(colon);
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (field == "Package")
            identity.name = value;
        else if (field == "Version")
            identity.version = value;
    }
    if (identity.name.isEmpty() || identity.version.isEmpty())
        return std::nullopt;
    return identity;
}

} // namespace velliper
