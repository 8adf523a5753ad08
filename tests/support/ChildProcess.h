#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>

namespace velliper::test {

// Entry points that the test executable runs in a child process of its own
// ("--velliper-child=<name>"), for tests that need a second process on the same files (another
// instance, the input method).
using ChildMain = std::function<int(const QStringList& arguments)>;
bool registerChildMain(const char* name, ChildMain main);

// Starts this executable as child `name` with the current environment (same HOME and XDG folders).
// The returned process is already started.
std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& arguments = {});

// The same with an environment of its own (another HOME: another installation's files) and the
// given channels (QProcess::ForwardedErrorChannel to talk to the child over its stdin and stdout).
std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& arguments,
                                     const QProcessEnvironment& environment,
                                     QProcess::ProcessChannelMode channels);

} // namespace velliper::test

#define VELLIPER_CHILD_MAIN(name)                                                                  \
    static int velliperChild_##name(const QStringList& arguments);                                 \
    [[maybe_unused]] static const bool velliperChildRegistered_##name                              \
        = ::velliper::test::registerChildMain(#name, velliperChild_##name);                        \
    static int velliperChild_##name([[maybe_unused]] const QStringList& arguments)
