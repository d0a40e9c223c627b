// The plain markers another device leaves in a mailbox to announce its
// settings key. Anyone who can write to the mailbox chooses them.
//
// Invariants: a refusal is the one StateError; an accepted marker names 32
// lower-case hexadecimal digits, and the marker written for that group reads
// back to the same group.
#include "core/errors.h"
#include "fuzz_check.h"
#include "sync/mailbox_key/mailbox_key_setup.h"

#include <QRegularExpression>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    const QString mailbox = QStringLiteral("imap.example.com/ann");
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString group;
    try {
        group = MailboxKeySetup::readOAuthMarker(text, mailbox);
    } catch (const StateError &refusal) {
        fuzzCheck(refusal.message()
                   == QLatin1String("Mailbox settings setup is damaged. Restore the original encrypted key backup."));
        return 0;
    }
    static const QRegularExpression hex(QStringLiteral("^[a-f0-9]{32}$"));
    fuzzCheck(hex.match(group).hasMatch());
    fuzzCheck(MailboxKeySetup::readOAuthMarker(MailboxKeySetup::oauthMarker(mailbox, group), mailbox) == group);
    return 0;
}
