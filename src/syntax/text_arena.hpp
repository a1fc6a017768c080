#pragma once
#include <deque>
#include <string>
#include <string_view>

namespace korvith::syntax {

// Owns the texts of tokens made during one expansion (messages, quoted names). Token texts
// are views; a view into this arena stays valid until the arena is destroyed.
class TextArena {
 public:
  std::string_view store(std::string text) {
    texts_.push_back(std::move(text));
    return texts_.back();
  }

 private:
  std::deque<std::string> texts_;
};

}  // namespace korvith::syntax
