// The readers of settings-record messages that anyone with access to the
// mailbox can put there. The first byte picks the reader; the rest is a
// message:
//   even: an IMAP record message of "Veltrano Test" (its text and group);
//   odd:  a Graph record message of the hidden settings folder, read for a
//         fixed group.
//
// Invariants: the IMAP readers never throw; a text they give has at most
// 8,192 characters and no white space at either end. The Graph reader
// refuses only with GraphMailException; a record it accepts has at most
// 8,192 bytes of UTF-8 and, written again as a record message, reads back
// as itself.
#include "fuzz_check.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/settings/settings_record_message.h"

#include <cstdint>

namespace {

using namespace veltrano;

const QString kGroup = QStringLiteral("0123456789abcdef0123456789abcdef");

void readImap(const QByteArray &raw)
{
    const std::optional<QString> text = settings::imapSettingsRecordText(raw);
    if (text)
        fuzzCheck(text->size() <= settings::kMaxRecordChars && *text == text->trimmed());
    settings::imapSettingsRecordGroup(raw);
}

void readGraph(const QByteArray &raw)
{
    std::optional<QString> record;
    try {
        record = settings::decodeGraphSettingsRecord(raw, kGroup);
    } catch (const graph::GraphMailException &) {
        return;
    }
    if (!record)
        return;
    fuzzCheck(record->toUtf8().size() <= settings::kMaxRecordChars);
    const QString again = settings::graphSettingsRecordMessage(QStringLiteral("ann@example.org"), kGroup, *record);
    fuzzCheck(settings::decodeGraphSettingsRecord(again.toUtf8(), kGroup) == record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray raw(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0)
        readImap(raw);
    else
        readGraph(raw);
    return 0;
}
