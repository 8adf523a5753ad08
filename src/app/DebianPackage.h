#pragma once

#include "foundation/Duration.h"

#include <QString>

#include <optional>
#include <stop_token>

namespace velliper {

// What an installer package says of itself, and the order of Debian versions.
class DebianPackage
{
public:
    struct Identity
    {
        QString name; // the control field "Package"
        QString version; // the control field "Version"

        bool operator==(const Identity&) const = default;
    };

    // The control fields of the package at `path`, read by the system's dpkg-deb (the package
    // installer's own reader); nothing when it is missing, fails, is stopped or takes longer than
    // `timeout`, or when a field is absent. Blocks; any thread.
    static std::optional<Identity> readIdentity(const QString& path, Seconds timeout,
                                                std::stop_token stop = {});

    // The order the package tools give two versions ("[epoch:]upstream[-revision]"): negative,
    // zero or positive as `a` is lower than, equal to or higher than `b`. A "~" sorts before
    // everything, even the end; letters before other characters; digit runs as numbers; no
    // revision equals revision "0". Pure.
    static int compareVersions(const QString& a, const QString& b);

    DebianPackage() = delete;
};

} // namespace velliper
