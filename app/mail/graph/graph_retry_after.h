#pragma once
// The delay a "retry-after" header announces (RFC 7231 section 7.1.3):
//   - no header: none;
//   - the trimmed value is digits only, a number n with 0 <= n <= 3600:
//     n seconds;
//   - otherwise the untrimmed value read as an HTTP-date in any of the three
//     formats of RFC 7231 section 7.1.1.1: that instant minus `now`, and zero
//     once it has passed;
//   - anything else (a number outside 0..3600 included): none.

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <optional>

namespace veltrano::graph {

std::optional<std::chrono::milliseconds> retryAfterDelay(const std::optional<QByteArray> &header, const QDateTime &now);

// An HTTP-date in IMF-fixdate, obsolete RFC 850 or asctime form, as UTC;
// an invalid QDateTime when the text is none of them. A two-digit RFC 850
// year more than 50 years after `now` means the century before.
QDateTime parseHttpDate(const QString &text, const QDateTime &now);

} // namespace veltrano::graph
