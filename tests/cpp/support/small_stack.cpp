/*
 * Runs deep recursion tests on a pthread, since std::thread cannot set a stack size.
 */
#include "support/small_stack.hpp"

#include <pthread.h>

namespace korvith::test {

namespace {

// An exception leaving the work would terminate the process, as nothing catches it here.
void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_small_stack(const std::function<void()>& work, std::size_t stack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work)) == 0;
  // The thread holds only a pointer to `work`, so it must finish before this returns.
  if (started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace korvith::test
