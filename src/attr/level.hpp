#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "syntax/owned_node.hpp"
#include "syntax/parser.hpp"
#include "syntax/token.hpp"

namespace korvith::attr {

// A verbosity level: one of the runtime's five fixed levels, or a path written by the user
// (such as `Level::WARN` or a constant of theirs), emitted unchanged for rustc to resolve.
//
// The fixed levels convert implicitly, so `Level lvl = Level::Error;` and
// `args.level().kind() == Level::Debug` both read as they should. A `Level::Path` is made by
// `from_path` only.
class Level {
 public:
  enum Kind : std::uint8_t { Trace, Debug, Info, Warn, Error, Path };

  Level(Kind kind = Info) : kind_(kind) {}  // NOLINT: implicit on purpose
  static Level from_path(syntax::OwnedNode path) {
    Level l(Path);
    l.path_ = std::move(path);
    return l;
  }

  Kind kind() const { return kind_; }
  // The path of a Level::Path (a Path node with its own tokens and spans); empty otherwise.
  const syntax::OwnedNode& path() const { return path_; }

  // `level = VALUE`: the keyword, `=`, then a string (ASCII case ignored: "trace", "debug",
  // "info", "warn", "error"), an integer 1 to 5 (suffix ignored), or a path.
  static std::optional<Level> parse(syntax::Parser& p);

  // `::korvith::Level::TRACE` ... `::korvith::Level::ERROR` with the call-site span, or the
  // path's tokens as written.
  void to_tokens(syntax::TokenStream& out) const;
  syntax::TokenStream tokens() const {
    syntax::TokenStream out;
    to_tokens(out);
    return out;
  }

  // Span-blind: the same fixed level, or paths with the same tokens.
  bool operator==(const Level& other) const;

 private:
  Kind kind_;
  syntax::OwnedNode path_;
};

}  // namespace korvith::attr
