#pragma once

// Lock annotations read by clang's -Wthread-safety analysis; other compilers
// see nothing. GUARDED_BY names the mutex that must be held to touch a
// member, REQUIRES the one a function expects its caller to hold, EXCLUDES
// one it takes itself (so its caller must not hold it).
#if defined(__clang__)
#define WI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WI_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) WI_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY WI_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) WI_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) WI_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) WI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) WI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) WI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) WI_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS WI_THREAD_ANNOTATION(no_thread_safety_analysis)
