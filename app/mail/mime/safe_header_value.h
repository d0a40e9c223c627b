#pragma once
// The guard around every header read of a received message: one malformed
// header must never break a message list, so a read that fails for any
// reason counts as an absent header.

#include <optional>
#include <type_traits>

namespace veltrano::mime {

namespace detail {
template <typename T> struct HeaderRead {
    using type = std::optional<T>;
};
// A read that may already give nothing is not wrapped twice.
template <typename T> struct HeaderRead<std::optional<T>> {
    using type = std::optional<T>;
};
} // namespace detail

// Runs `read` and gives its value, or nothing when it throws.
template <typename Read>
auto safeHeaderValue(Read &&read) -> typename detail::HeaderRead<std::remove_cvref_t<decltype(read())>>::type
{
    try {
        return read();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace veltrano::mime
