#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvith::test {

// The stack that IDEs give procedural macros: what every depth test must fit in.
inline constexpr std::size_t kSmallStack = std::size_t{1} << 20;

// Runs `work` to completion on a new thread with a stack of `stack` bytes; false when the
// thread could not be started.
bool run_on_small_stack(const std::function<void()>& work, std::size_t stack = kSmallStack);

// `s` written `n` times.
std::string repeat(std::string_view s, int n);

}  // namespace korvith::test
