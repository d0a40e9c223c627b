/*
 * Holds the notice entries in one function-local static list. add() replaces the entry with equal
 * packages or appends a new one, and notices() reads each missing text from its source once and
 * keeps it for later calls.
 */
#include "platform/notice_registry.h"

#include <optional>
#include <vector>

namespace veltrano {

namespace {

struct Entry {
    QStringList packages;
    NoticeRegistry::TextSource source;
    std::optional<QString> text;
};

std::vector<Entry> &entries()
{
    static std::vector<Entry> registered;
    return registered;
}

} // namespace

void NoticeRegistry::add(const QStringList &packages, TextSource text)
{
    for (Entry &entry : entries()) {
        if (entry.packages == packages) {
            // The kept text is cleared, so the replacing source is read on the next notices()
            // call.
            entry = Entry{packages, std::move(text), std::nullopt};
            return;
        }
    }
    entries().push_back(Entry{packages, std::move(text), std::nullopt});
}

QList<Notice> NoticeRegistry::notices()
{
    QList<Notice> out;
    for (Entry &entry : entries()) {
        if (!entry.text)
            entry.text = entry.source ? entry.source() : QString();
        out.push_back(Notice{entry.packages, *entry.text});
    }
    return out;
}

} // namespace veltrano
