#pragma once
// A stored provider-draft message as the provider-draft records read it: its
// top-level headers (names compared without letter case) and, when it came
// from a folder, its UID. The bytes it was parsed from are kept and stand
// for its rendered form: the MIME library does not write every parsed
// message back byte for byte, so a parsed message is never re-serialised
// where bytes are compared.

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace veltrano {

namespace mime {
class MimeMessage;
}

// The marker headers in front of a provider-draft message, in their order.
namespace draftheader {
inline constexpr QLatin1StringView id{"X-Veltrano-Draft-ID"};
inline constexpr QLatin1StringView revision{"X-Veltrano-Draft-Revision"};
inline constexpr QLatin1StringView parents{"X-Veltrano-Draft-Parents"};
inline constexpr QLatin1StringView clock{"X-Veltrano-Draft-Clock"};
inline constexpr QLatin1StringView deleted{"X-Veltrano-Draft-Deleted"};
inline constexpr QLatin1StringView compose{"X-Veltrano-Compose"};
} // namespace draftheader

class ProviderDraftMessage {
public:
    // The MIME layer's FormatErrors for bytes over its limit, without a
    // message or with too many headers.
    static ProviderDraftMessage parse(const QByteArray &raw, std::optional<qint64> uid = std::nullopt);
    static ProviderDraftMessage parse(const QString &text, std::optional<qint64> uid = std::nullopt)
    {
        return parse(text.toUtf8(), uid);
    }

    // The same view of a message the MIME layer already parsed.
    static ProviderDraftMessage fromParsed(const mime::MimeMessage &parsed, std::optional<qint64> uid = std::nullopt);

    const QByteArray &raw() const { return _raw; }
    std::optional<qint64> uid() const { return _uid; }

    // The values of every header of this name (any letter case), in message
    // order: unfolded (RFC 5322 2.2.3) and without the blanks around them.
    QStringList values(QLatin1StringView name) const;

private:
    QByteArray _raw;
    std::optional<qint64> _uid;
    QList<std::pair<QString, QString>> _headers; // lower-cased name, value
};

} // namespace veltrano
