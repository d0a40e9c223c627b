#pragma once
// A URL opener that records what it was asked to open and answers as told:
// `answer`, or a thrown platform failure when `raise` is set. `during` runs
// while the "platform" is busy opening (to tap again or tear a view down).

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

    QStringList opened;
    bool answer = true;
    bool raise = false;
    std::function<void()> during;
};

} // namespace veltrano::test
