/*
 * Builds each outgoing IMAP command as an untagged ImapCommand and checks its arguments first,
 * throwing ArgumentError before anything is queued. Mailbox names go through ImapCommand::mailbox.
 * Message sets go through withSet, which adds the "UID " prefix when asked and refuses an empty
 * set. Flags go through flagList, which store and append share. FETCH takes its item text from
 * FetchRequest::itemsText, and SEARCH hands the command to SearchCriteria::appendTo. The caller
 * renders the result later with a tag and a literal mode.
 */
#include "mail/imap/command_builders.h"

#include "core/errors.h"
#include "mail/imap/modified_utf7.h"

#include <algorithm>
#include <cstring>

namespace veltrano::imap::commands {

namespace {

// ATOM-CHAR without the characters this client never needs in a flag or
// status item (RFC 9051 §9 atom-specials).
bool isStrictAtomChar(char c)
{
    // The cast to uchar makes bytes of 0x80 and above compare as large, so non-ASCII UTF-8 bytes
    // fail the < 0x7F test whatever the sign of char. The range test runs first, so strchr never
    // sees NUL, which it would match as the string's terminator.
    const uchar u = uchar(c);
    return u > 0x20 && u < 0x7F && !std::strchr("(){%*\"\\]", c);
}

bool isFlag(const QString &flag)
{
    const QByteArray bytes = flag.toUtf8();
    // Only one leading backslash is stripped, so "\Seen" is checked as "Seen" and "$Forwarded" is
    // checked whole. A lone "\" leaves an empty atom and is refused, and any further backslash
    // fails because it is in the special set.
    const QByteArrayView atom = bytes.startsWith('\\') ? QByteArrayView(bytes).sliced(1) : QByteArrayView(bytes);
    return !atom.isEmpty() && std::all_of(atom.begin(), atom.end(), isStrictAtomChar);
}

bool hasLineBreakOrNul(const QString &text)
{
    // QString::contains with QChar(0) catches an embedded NUL that a C-string check would stop at.
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

QByteArray listPattern(const QString &pattern)
{
    // list-mailbox: the wildcards "%" and "*" are printable ASCII and pass
    // through modified UTF-7 unchanged.
    return quoted(encodeModifiedUtf7(pattern));
}

ImapCommand withMailbox(const char *name, const QString &mailbox)
{
    ImapCommand command(name);
    command.mailbox(mailbox);
    return command;
}

ImapCommand withSet(const char *name, bool byUid, const SequenceSet &set)
{
    // A refused empty set throws before the command name is even built.
    if (set.isEmpty())
        throw ArgumentError(QStringLiteral("An IMAP message set cannot be empty."));
    // For example, withSet("FETCH", true, set) names the command "UID FETCH" and puts the set's
    // text right after it.
    ImapCommand command(byUid ? QByteArray("UID ") + name : QByteArray(name));
    command.raw(set.toString());
    return command;
}

} // namespace

QByteArray flagList(const QStringList &flags)
{
    QByteArray out = "(";
    for (const QString &flag : flags) {
        if (!isFlag(flag))
            throw ArgumentError(QStringLiteral("This is not an IMAP flag."));
        // The output holds only "(" until a flag is added, and each accepted flag is non-empty, so
        // size > 1 means a separator is due. {"\Seen", "\Flagged"} gives "(\Seen \Flagged)", and
        // an empty list gives "()".
        if (out.size() > 1)
            out.append(' ');
        out.append(flag.toUtf8());
    }
    out.append(')');
    return out;
}

ImapCommand capability() { return ImapCommand("CAPABILITY"); }
ImapCommand noop() { return ImapCommand("NOOP"); }
ImapCommand startTls() { return ImapCommand("STARTTLS"); }
ImapCommand idle() { return ImapCommand("IDLE"); }
ImapCommand expunge() { return ImapCommand("EXPUNGE"); }

ImapCommand login(const QString &user, const QString &password)
{
    if (hasLineBreakOrNul(user) || hasLineBreakOrNul(password))
        throw ArgumentError(QStringLiteral("The mail credentials contain invalid characters."));
    ImapCommand command("LOGIN");
    // Each credential goes through string(), so it is quoted when 7-bit and sent as a literal
    // otherwise. redactAs keeps both out of the logged text.
    command.string(user.toUtf8()).string(password.toUtf8()).redactAs(QStringLiteral("LOGIN (redacted)"));
    return command;
}

ImapCommand select(const QString &mailbox) { return withMailbox("SELECT", mailbox); }

ImapCommand examine(const QString &mailbox) { return withMailbox("EXAMINE", mailbox); }

ImapCommand list(const QString &reference, const QString &pattern)
{
    ImapCommand command("LIST");
    // The reference is quoted even when empty: quoted("") is two quote characters, which raw()
    // accepts, whereas raw() would refuse the empty text itself.
    command.raw(quoted(encodeModifiedUtf7(reference))).raw(listPattern(pattern));
    return command;
}

ImapCommand status(const QString &mailbox, const QList<QByteArray> &items)
{
    // An empty list is refused, and each item must be a non-empty run of ASCII letters or hyphens.
    // That keeps spaces and parentheses out of the raw list.
    const bool valid = !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const QByteArray &item) {
        return !item.isEmpty() && std::all_of(item.begin(), item.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        });
    });
    if (!valid)
        throw ArgumentError(QStringLiteral("These are not IMAP STATUS items."));
    ImapCommand command("STATUS");
    command.mailbox(mailbox).raw('(' + items.join(' ') + ')');
    return command;
}

ImapCommand create(const QString &mailbox) { return withMailbox("CREATE", mailbox); }

ImapCommand rename(const QString &from, const QString &to)
{
    ImapCommand command("RENAME");
    command.mailbox(from).mailbox(to);
    return command;
}

ImapCommand deleteMailbox(const QString &mailbox) { return withMailbox("DELETE", mailbox); }

ImapCommand fetch(const SequenceSet &set, const FetchRequest &request, bool byUid)
{
    ImapCommand command = withSet("FETCH", byUid, set);
    command.raw(request.itemsText());
    return command;
}

ImapCommand search(const SearchCriteria &criteria, bool byUid)
{
    // SEARCH has no message set, so it skips withSet and names the UID form directly.
    ImapCommand command(byUid ? "UID SEARCH" : "SEARCH");
    criteria.appendTo(command);
    return command;
}

ImapCommand store(const SequenceSet &set, const StoreRequest &request, bool byUid)
{
    ImapCommand command = withSet("STORE", byUid, set);
    // Replace maps to plain "FLAGS". For example, Add with silent set gives "+FLAGS.SILENT".
    QByteArray item = request.mode == StoreRequest::Mode::Add      ? "+FLAGS"
                      : request.mode == StoreRequest::Mode::Remove ? "-FLAGS"
                                                                   : "FLAGS";
    if (request.silent)
        item.append(".SILENT");
    command.raw(item).raw(flagList(request.flags));
    return command;
}

// The UID form is always used, since this EXPUNGE takes a set of UIDs.
ImapCommand uidExpunge(const SequenceSet &uids) { return withSet("EXPUNGE", true, uids); }

ImapCommand copy(const SequenceSet &set, const QString &mailbox, bool byUid)
{
    ImapCommand command = withSet("COPY", byUid, set);
    command.mailbox(mailbox);
    return command;
}

ImapCommand move(const SequenceSet &set, const QString &mailbox, bool byUid)
{
    ImapCommand command = withSet("MOVE", byUid, set);
    command.mailbox(mailbox);
    return command;
}

ImapCommand append(const QString &mailbox, const QStringList &flags, const QByteArray &message)
{
    // The NUL test runs before anything is built, so a refused message leaves no partial command.
    if (message.contains('\0'))
        throw ArgumentError(QStringLiteral("A message with NUL bytes cannot be appended."));
    ImapCommand command("APPEND");
    command.mailbox(mailbox);
    // With no flags the optional flag list is left out entirely rather than sent as "()".
    if (!flags.isEmpty())
        command.raw(flagList(flags));
    command.literal(message);
    return command;
}

} // namespace veltrano::imap::commands
