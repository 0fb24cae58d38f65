// The result type of every fallible operation in the core: errors are values, and a value that
// may hold an error cannot be dropped unread (Debian's tl::expected is not [[nodiscard]]).
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace dornak {

template <class T, class E = std::string>
class [[nodiscard]] Result : public tl::expected<T, E> {
 public:
  using Base = tl::expected<T, E>;
  using Base::Base;
  using Base::operator=;

  Result() = default;
  // What tl's own operations (map, map_error, ...) hand back becomes a Result again.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

using tl::make_unexpected;
using tl::unexpected;

// Shorthand for returning an error text: `return fail("…");`
inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace dornak

// tl's and_then accepts only its own type from the function it calls; a Result is one.
namespace tl::detail {
template <class T, class E>
struct is_expected_impl<dornak::Result<T, E>> : std::true_type {};
}  // namespace tl::detail
