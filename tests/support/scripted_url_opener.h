#pragma once
// A URL opener that records what it was asked to open and answers as told:
// `answer`, or a thrown platform failure when `raise` is set. `during` runs
// while the "platform" is busy opening (to tap again or tear a view down).
// What became of an address taken through openReporting is the test's to
// report, through `outcomes` (one per address taken, in order), as a
// desktop that answers later would.

#include "platform/url_opener.h"

#include <QStringList>

#include <functional>
#include <stdexcept>

namespace veltrano::test {

class ScriptedUrlOpener : public UrlOpener {
public:
    bool open(const QString &url) override
    {
        opened << url;
        if (during)
            during();
        if (raise)
            throw std::runtime_error("platform failure");
        return answer;
    }
    bool openReporting(const QString &url, Outcome outcome) override
    {
        if (!open(url))
            return false;
        outcomes << std::move(outcome);
        return true;
    }

    QStringList opened;
    QList<Outcome> outcomes;
    bool answer = true;
    bool raise = false;
    std::function<void()> during;
};

} // namespace veltrano::test
