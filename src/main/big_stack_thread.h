// Runs one function on a new thread with a stack of a given size and waits for it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace sv {

// kNoThread means the body never ran. kFailed means it threw, and the exception itself is dropped.
enum class ThreadOutcome { kDone, kNoThread, kFailed };

inline ThreadOutcome run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    bool failed = false;
  } job{&body};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadOutcome::kNoThread;
  // Releases the attributes on each return below.
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) return ThreadOutcome::kNoThread;
  pthread_t thread;
  auto entry = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // An exception leaving a thread's entry function would end the whole program, so it becomes a
    // flag.
    try {
      (*j->body)();
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, entry, &job) != 0) return ThreadOutcome::kNoThread;
  pthread_setname_np(thread, "generated-ctx");
  // The thread uses job on this stack, so returning before it ends would leave it a dangling
  // pointer.
  pthread_join(thread, nullptr);
  return job.failed ? ThreadOutcome::kFailed : ThreadOutcome::kDone;
}

}  // namespace sv
