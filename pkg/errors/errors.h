// Error values of the miner's side: a fixed message, or context wrapped around
// a cause. Fixed values are singletons; Is() compares by identity through any
// amount of wrapping, so a caller can tell which fixed error sits underneath.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/log/format.h"

namespace kestrane {

class Error {
 public:
  Error() = default;  // "no error"

  // A new error value with its own identity.
  static Error New(std::string text) {
    Error e;
    e.node_ = std::make_shared<const Node>(Node{std::move(text), nullptr});
    return e;
  }

  // "prefix: cause", keeping the cause for Is().
  Error Wrap(std::string_view prefix) const {
    Error e;
    std::string text(prefix);
    text += ": ";
    text += Text();
    e.node_ = std::make_shared<const Node>(Node{std::move(text), node_});
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& Text() const {
    static const std::string empty;
    return node_ ? node_->text : empty;
  }
  // Is(err, target): err is target, or wraps it at some depth.
  friend bool Is(const Error& err, const Error& target) {
    for (const Node* n = err.node_.get(); n != nullptr; n = n->cause.get()) {
      if (n == target.node_.get()) return true;
    }
    return false;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

// A new error from a Go-style format text ("%v", "%s", "%d").
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error::New(logging::Sprintf(format, args...));
}

// Wraps cause with a formatted prefix: Wrapf(err, "status code %d", 401).
template <typename... Args>
Error Wrapf(const Error& cause, std::string_view format, const Args&... args) {
  return cause.Wrap(logging::Sprintf(format, args...));
}

template <typename T>
using Result = std::expected<T, Error>;

inline std::string ToText(const Error& e) { return e.Text(); }

}  // namespace kestrane
