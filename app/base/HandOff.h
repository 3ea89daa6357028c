#pragma once

// Marks the points where work, and what it carries, passes from one thread to
// another inside Qt: through a thread pool's queue or a posted event. Qt's
// library is not built with ThreadSanitizer and orders these with locks the
// sanitizer cannot see, so it would take every such hand-off for a race. With
// these marks it sees the order Qt gives, and races in the code around them stay
// visible. (A QMutex locked in our own code marks itself.) They cost nothing in
// other builds.
//
// releaseTo(token) on the handing thread, before the hand-off; acquireFrom(token)
// on the receiving thread, before it touches what it was handed: everything the
// first thread wrote before releasing counts as written before the second reads.

#if defined(__SANITIZE_THREAD__)
#define QUILLO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLO_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUILLO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace HandOff {
inline void releaseTo([[maybe_unused]] const void* token)
{
#ifdef QUILLO_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void acquireFrom([[maybe_unused]] const void* token)
{
#ifdef QUILLO_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}
} // namespace HandOff
