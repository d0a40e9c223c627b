#include "mail/drafts/provider_draft_message.h"

#include "mail/mime/mime_message.h"

namespace veltrano {
namespace {

// Folding is a CR LF before white space; unfolding drops the line breaks
// and keeps the white space. Blanks after the colon and the closing CR LF
// are not part of the value.
QString unfolded(const QString &raw)
{
    QString value;
    value.reserve(raw.size());
    for (QChar c : raw) {
        if (c != u'\r' && c != u'\n')
            value.append(c);
    }
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == u' ' || value[begin] == u'\t'))
        ++begin;
    while (end > begin && (value[end - 1] == u' ' || value[end - 1] == u'\t'))
        --end;
    return value.sliced(begin, end - begin);
}

} // namespace

ProviderDraftMessage ProviderDraftMessage::parse(const QByteArray &raw, std::optional<qint64> uid)
{
    return fromParsed(mime::MimeMessage::parse(raw), uid);
}

ProviderDraftMessage ProviderDraftMessage::fromParsed(const mime::MimeMessage &parsed, std::optional<qint64> uid)
{
    ProviderDraftMessage message;
    message._raw = parsed.raw();
    message._uid = uid;
    for (const mime::MimeHeader &header : parsed.headers())
        message._headers.append({header.name.toLower(), unfolded(header.rawValue)});
    return message;
}

QStringList ProviderDraftMessage::values(QLatin1StringView name) const
{
    const QString lower = QString(name).toLower();
    QStringList out;
    for (const auto &[headerName, value] : _headers) {
        if (headerName == lower)
            out.append(value);
    }
    return out;
}

} // namespace veltrano
