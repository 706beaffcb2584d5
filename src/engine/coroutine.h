// The coroutine library types the routines use, under one name on every tool chain: the
// standard <coroutine> where the library has it, else the older <experimental/coroutine>
// (libc++ 13, the browser build's), which the compiler drives the same way.
#pragma once

#if __has_include(<coroutine>)
#include <coroutine>
namespace ks::coro {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
}  // namespace ks::coro
#else
#include <experimental/coroutine>
namespace ks::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace ks::coro
#endif
