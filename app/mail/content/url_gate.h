#pragma once
// The single gate for every web address the application shows, loads or
// opens: http or https with a host, no user information, a port in range,
// and nothing in the text that RFC 3986 does not allow.

#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::content {

// The parsed address, or nothing when the text is refused. Never fails.
std::optional<QUrl> safeWebUrl(QStringView text);

// The text form of a vetted address that callers store, show and open: ASCII
// only, and accepted by the gate again.
QString webUrlText(const QUrl &url);

} // namespace veltrano::content
