// Put in front of the C library's malloc_trim with LD_PRELOAD: each call appends a line to the
// file named by VELLIPER_TEST_TRIM_LOG, "main <thread name>" when the process's first thread (the
// GUI thread) made it, "other <thread name>" otherwise, and then trims as the C library does.
// Plain system calls: the library is loaded before everything else and links nothing of ours.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" int malloc_trim(size_t pad)
{
    if (const char* path = std::getenv("VELLIPER_TEST_TRIM_LOG")) {
        char name[17] = {};
        ::prctl(PR_GET_NAME, name);
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%s %s\n",
                                         ::gettid() == ::getpid() ? "main" : "other", name);
        const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(file, line, size_t(length));
            ::close(file);
        }
    }
    using Trim = int (*)(size_t);
    static const auto trim = reinterpret_cast<Trim>(::dlsym(RTLD_NEXT, "malloc_trim"));
    return trim ? trim(pad) : 0;
}
