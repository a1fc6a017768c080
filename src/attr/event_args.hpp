#pragma once
#include <optional>

#include "attr/level.hpp"
#include "syntax/parser.hpp"

namespace korvith::attr {

// How the returned value or error of a result event is formatted. Default lets the event's
// kind decide (code generation: `%` for errors, `?` for returned values).
enum class FormatMode { Default, Display, Debug };

// The arguments of `err(...)` / `ret(...)`; a bare `err` or `ret` gives the default value.
struct EventArgs {
  // `level = VALUE` inside the group, if given. (Named `level_arg` so that `level()` can
  // be the accessor below.)
  std::optional<Level> level_arg;
  FormatMode mode = FormatMode::Default;

  // The event's level: a copy of `level_arg` if given, else `default_level`
  // (`Level::Error` for the err event, the span's level for the ret event).
  Level level(const Level& default_level) const { return level_arg ? *level_arg : default_level; }

  // Called right after the keyword `err` or `ret`: parses the optional parenthesised group
  // that follows (nothing consumed when none does). At most two items are read, each
  // `level = VALUE`, `Debug`, `Display` or empty; tokens left in the group after them are
  // noted by the parser and fail the whole argument parse when it ends.
  static std::optional<EventArgs> parse(syntax::Parser& p);
};

}  // namespace korvith::attr
