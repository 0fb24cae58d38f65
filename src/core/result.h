// The result type of every fallible operation in the core: errors are values.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace dornak {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

using tl::make_unexpected;
using tl::unexpected;

// Shorthand for returning an error text: `return fail("…");`
inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace dornak
