// Pages of the provider-draft index as a server may answer them: the marker
// header blocks of a Drafts folder, each with the UID it was fetched under.
// The first byte holds flags (bit 0: a Yahoo account, bit 1: the page says
// more follow, bit 2: the records are deletion records of the history
// folder); the rest is blocks separated by the byte 0x1f, each starting with
// a line "UID <n>" and then header lines.
//
// Every refusal must be a MailFailure or FormatError; an accepted history
// must keep its invariants: every head is a record of its draft, no
// revision has more than 10 copies, and pruning never names a UID outside
// the Drafts folder or the newest copy of a live head.
#include "core/errors.h"
#include "domain/mail_failure.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/gateway/mail_gateway.h"

#include "fuzz_check.h"

#include <QSet>

#include <cstdint>

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 256 * 1024)
        return 0;
    const uint8_t flags = data[0];
    const bool yahoo = flags & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    static const DraftMailbox mailbox("imap.example.com", 993, false, "ann");
    static const ProviderDraftTarget drafts(mailbox, QStringLiteral("Drafts"), 7);
    static const ProviderDraftTarget history(mailbox, QStringLiteral("Veltrano Draft History"), 3);
    try {
        ProviderDraftPage page{drafts, {}, 0, bool(flags & 2)};
        for (const QByteArray &block : bytes.split('\x1f')) {
            const qsizetype end = block.indexOf('\n');
            if (!block.startsWith("UID ") || end < 0)
                continue;
            bool ok = false;
            const qint64 uid = block.mid(4, end - 4).trimmed().toLongLong(&ok);
            if (!ok)
                continue;
            const ProviderDraftMessage message = ProviderDraftMessage::parse(block.mid(end + 1), uid);
            if (yahoo && message.values(draftheader::id).isEmpty())
                continue;
            page.revisions.append(ProviderDraftRevision::fromMessage(
                message, (flags & 4) ? std::optional(history) : std::nullopt));
            page.lastUid = uid;
        }
        gateway::ProviderDraftHistory::checkPage(page, drafts, 0, yahoo);
        const ProviderDraftIndex index(drafts, page.revisions);

        QSet<QString> recorded;
        for (const ProviderDraftRevision &record : index.records())
            recorded.insert(record.draftId() + record.revision());
        for (const auto &[draftId, heads] : index.heads()) {
            for (const ProviderDraftRevision &head : heads)
                fuzzCheck(head.draftId() == draftId && recorded.contains(draftId + head.revision()));
        }
        for (const auto &[revision, copies] : index.copies())
            fuzzCheck(!copies.isEmpty() && copies.size() <= ProviderDraftIndex::maxCopies);
        for (const std::int64_t uid : gateway::MailGateway::providerDraftPrunableUids(index, 100)) {
            const auto record = std::find_if(index.records().begin(), index.records().end(),
                                             [&](const ProviderDraftRevision &r) { return r.uid() == uid; });
            fuzzCheck(record != index.records().end() && !record->sourceTarget() && record->clock());
            const QList<ProviderDraftRevision> *heads = index.headsOf(record->draftId());
            fuzzCheck(heads != nullptr);
            for (const ProviderDraftRevision &head : *heads) {
                if (head.revision() != record->revision() || head.deleted())
                    continue;
                // A live head keeps its newest copy.
                bool newer = false;
                for (const ProviderDraftCopy &copy : *index.copiesOf(head.revision()))
                    newer = newer || copy.uid > uid;
                fuzzCheck(newer);
            }
        }
    } catch (const MailFailure &) {
    } catch (const FormatError &) {
    }
    return 0;
}
