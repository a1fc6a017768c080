#pragma once
#include <string>
#include <utility>
#include <vector>

#include "syntax/span.hpp"

namespace korvith::syntax {

// A compile error as a value: one or more messages, each with the span it starts at and the
// span it ends at (equal for an error made for one token).
struct ErrorMessage {
  std::string text;
  Span start = kCallSite;
  Span end = kCallSite;
};

struct ParseError {
  std::vector<ErrorMessage> messages;

  static ParseError at(Span span, std::string text) {
    ParseError e;
    e.messages.push_back({std::move(text), span, span});
    return e;
  }
  const std::string& message() const { return messages.front().text; }
  Span span() const { return messages.front().start; }
};

}  // namespace korvith::syntax
