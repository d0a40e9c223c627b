#pragma once
// One download per message for concurrent readers: a read of a message
// whose download is already running joins it and receives that download's
// result or failure; a read after it ended starts a new one. An entry lives
// exactly while its download runs.
//
// Single-threaded, like the gateway. The object must outlive every read.

#include "core/async/shared_outcome.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <functional>

namespace veltrano::gateway {

class SharedBodyReads {
public:
    using Download = std::function<QCoro::Task<MailItem>()>;

    // Joins the download running under `key`, or starts `download` and lets
    // later readers of `key` join it until it ends.
    QCoro::Task<MailItem> read(QString key, Download download);

private:
    struct Running {
        quint64 serial = 0;
        async::SharedOutcome<MailItem> outcome;
    };

    QHash<QString, Running> _running;
    quint64 _serial = 0;
};

} // namespace veltrano::gateway
