/*
 * Builds the strict mailbox identity and converts it to and from a versioned JSON object. decode
 * checks the JSON shape and member types itself and then hands the values to the constructor,
 * which checks host, port and user name. A decoded identity therefore meets the same rules as one
 * built in code. qHash combines the same fields that equality compares.
 */
#include "domain/draft_mailbox.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/white_space.h"

#include <QHashFunctions>

namespace veltrano {

namespace {

[[noreturn]] void invalidIdentity() { throw FormatError(QStringLiteral("Invalid draft mailbox identity.")); }

// Checks length and character set only; the arrangement of dots and hyphens is not judged.
bool isValidHost(const QString &host)
{
    if (host.isEmpty() || host.size() > DraftMailbox::maxHostLength)
        return false;
    for (QChar c : host) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Any non-control character is accepted, non-ASCII included.
bool isValidUsername(const QString &username)
{
    if (username.isEmpty() || username.size() > DraftMailbox::maxUsernameLength)
        return false;
    for (QChar c : username) {
        if (isAsciiControl(c.unicode()))
            return false;
    }
    return true;
}

} // namespace

DraftMailbox::DraftMailbox(const QString &host, qint64 port, bool startTls, QString username)
    : _username(std::move(username)), _port(0), _startTls(startTls)
{
    // port arrives as qint64, so a decoded value outside int's range is refused here before it is
    // narrowed to int below.
    if (!isValidHost(host) || port < 1 || port > 65'535 || !isValidUsername(_username))
        invalidIdentity();
    // The host is ASCII by now, so lower-casing cannot change its length.
    _host = host.toLower();
    _port = int(port);
}

QString DraftMailbox::encode() const
{
    json::Json object = json::Json::object();
    // The version member lets decode refuse any other layout.
    object["v"] = 1;
    object["host"] = json::fromQString(_host);
    object["port"] = _port;
    object["username"] = json::fromQString(_username);
    object["startTls"] = _startTls;
    return json::dumpText(object);
}

DraftMailbox DraftMailbox::decode(const QString &text)
{
    // Over-long text is refused before parsing, which bounds the parser's work.
    if (text.size() > maxTextLength)
        invalidIdentity();
    const json::Json value = json::parse(text);
    if (!json::hasExactKeys(value, {"v", "host", "port", "username", "startTls"}))
        invalidIdentity();
    const json::Json &v = value["v"];
    const json::Json &host = value["host"];
    const json::Json &port = value["port"];
    const json::Json &username = value["username"];
    const json::Json &startTls = value["startTls"];
    // 1, not 1.0 or true: integers stay apart from reals in our formats.
    if (!v.is_number_integer() || v != 1 || !host.is_string() || !port.is_number_integer() ||
        !username.is_string() || !startTls.is_boolean())
        invalidIdentity();
    // A port beyond int64 (a huge unsigned) is out of range like any other.
    if (port.is_number_unsigned() && port.get<json::Json::number_unsigned_t>() > 65'535)
        invalidIdentity();
    // get<qint64> only sees values within int64 here, since larger unsigned ones were refused
    // above; negative ports fail the constructor's range check.
    return DraftMailbox(json::toQString(host), port.get<qint64>(), startTls.get<bool>(), json::toQString(username));
}

size_t qHash(const DraftMailbox &mailbox, size_t seed) noexcept
{
    // Uses the stored lower-case host, so identities built from "Mail.Example.org" and
    // "mail.example.org" are equal and hash alike.
    return qHashMulti(seed, mailbox.host(), mailbox.port(), mailbox.username(), mailbox.startTls());
}

} // namespace veltrano
