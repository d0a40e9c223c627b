/*
 * Works out the To and Cc strings of a reply. replyRecipients seeds one seen set with the user's
 * own address. It fills To first, from replyTargets and, for a reply to all, the message's To
 * addresses, then fills Cc from its Cc addresses. Both AddressList objects share that set, so an
 * address already in To is left out of Cc and the own address is left out of both.
 */
#include "ui/composer/reply_recipients.h"

#include "core/white_space.h"

#include <QSet>

#include <algorithm>

namespace veltrano {
namespace {

QString comparable(const QString &address) { return trimWhiteSpace(address).toString().toLower(); }

// Collects addresses in order, leaving out blanks and anything already seen
// (the seen set is shared between To and Cc).
class AddressList {
public:
    explicit AddressList(QSet<QString> &seen) : _seen(seen) {}

    void add(const QStringList &addresses)
    {
        for (const QString &address : addresses) {
            const QString trimmed = trimWhiteSpace(address).toString();
            if (trimmed.isEmpty())
                continue;
            const QString key = trimmed.toLower();
            if (_seen.contains(key))
                continue;
            _seen.insert(key);
            _kept << trimmed;
        }
    }

    QString joined() const { return _kept.join(QStringLiteral(", ")); }

private:
    QSet<QString> &_seen;
    QStringList _kept;
};

// `own` arrives already in comparable form; kept entries are not trimmed here, since AddressList
// trims them when it adds them.
QStringList replyTargets(const MailItem &message, const QString &own)
{
    QStringList targets;
    for (const QString &address : message.replyToAddresses()) {
        if (!trimWhiteSpace(address).isEmpty())
            targets << address;
    }
    if (targets.isEmpty())
        targets << message.email();
    const bool ownMessage =
        !own.isEmpty() &&
        std::all_of(targets.cbegin(), targets.cend(), [&](const QString &t) { return comparable(t) == own; });
    return ownMessage ? message.toAddresses() : targets;
}

} // namespace

ReplyRecipients replyRecipients(const MailItem &message, const QString &ownAddress, bool replyAll)
{
    const QString own = comparable(ownAddress);
    // Seeding the set with own drops the user's address from To and Cc alike.
    QSet<QString> seen{own};

    AddressList to(seen);
    to.add(replyTargets(message, own));
    if (replyAll)
        to.add(message.toAddresses());

    AddressList cc(seen);
    if (replyAll)
        cc.add(message.ccAddresses());
    // The braces follow the struct's field order: cc first, then to.
    return {cc.joined(), to.joined()};
}

} // namespace veltrano
