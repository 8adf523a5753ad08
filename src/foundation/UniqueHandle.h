#pragma once

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace velliper {

// The deleter of a C handle: calls `FreeFunction` once on a non-null handle and ignores what it
// returns (curl_multi_cleanup, XCloseDisplay and the like return a status nobody can act on).
template<auto FreeFunction>
struct CFunctionDeleter
{
    template<typename T>
    void operator()(T* handle) const noexcept
    {
        if (handle)
            static_cast<void>(FreeFunction(handle));
    }
};

namespace detail {
inline void freeMemory(void* memory) noexcept
{
    std::free(memory);
}
} // namespace detail

// Owns a C handle and frees it with its C free function:
//     UniqueHandle<CURL, curl_easy_cleanup> easy(curl_easy_init());
//     UniqueHandle<char> text(strdup("x")); // std::free
// Move-only, like the unique_ptr it is; `get()` lends the handle to C calls.
template<typename T, auto FreeFunction = detail::freeMemory>
using UniqueHandle = std::unique_ptr<T, CFunctionDeleter<FreeFunction>>;

// Takes ownership of `handle`, deducing T: `auto list = makeUniqueHandle<curl_slist_free_all>(p)`.
template<auto FreeFunction, typename T>
UniqueHandle<T, FreeFunction> makeUniqueHandle(T* handle) noexcept
{
    return UniqueHandle<T, FreeFunction>(handle);
}

} // namespace velliper
