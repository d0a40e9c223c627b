#include "domain/draft_mailbox.h"

#include "core/errors.h"
#include "core/text_checks.h"

#include <algorithm>

namespace veltrano {
namespace {

constexpr int kMaxHostLength = 253;
constexpr int kMaxUsernameLength = 1024;

bool isHostChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
        || u == u'-';
}

} // namespace

DraftMailbox::DraftMailbox(const QString &host, qint64 port, bool startTls, QString username)
    : _host(host.toLower()), _username(std::move(username)), _port(0), _startTls(startTls)
{
    const bool valid = !host.isEmpty() && host.size() <= kMaxHostLength
        && std::all_of(host.begin(), host.end(), isHostChar) && port >= 1 && port <= 65535
        && !_username.isEmpty() && _username.size() <= kMaxUsernameLength
        && !text::hasControlCharacter(_username);
    if (!valid)
        throw FormatError(QStringLiteral("Invalid draft mailbox identity."));
    _port = int(port);
}

size_t qHash(const DraftMailbox &mailbox, size_t seed) noexcept
{
    return qHashMulti(seed, mailbox.host(), mailbox.port(), mailbox.username(), mailbox.startTls());
}

} // namespace veltrano
