#pragma once
// The single gate for every web address the application shows, loads or
// opens: http or https with a host, no user information, a port in range,
// and nothing in the text that RFC 3986 does not allow.

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::content {

// The parsed address, or nothing when the text is refused. Never fails.
std::optional<QUrl> safeWebUrl(QStringView text);

// The text form of a vetted address that callers store, show and open: ASCII
// only, and accepted by the gate again.
QString webUrlText(const QUrl &url);

// The gate's answers for the addresses of one message, remembered per text:
// the conversions of a message ask about the same links and pictures.
class WebUrlGateMemo {
public:
    struct Answer {
        QString text; // webUrlText of the vetted address
        bool https = false;
    };

    // Nothing when the gate refuses the text.
    std::optional<Answer> operator()(const QString &address);

private:
    struct Remembered {
        bool asked = false;
        std::optional<Answer> answer;
    };
    QHash<QString, Remembered> _answers;
};

} // namespace veltrano::content
