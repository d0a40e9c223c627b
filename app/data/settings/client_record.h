#pragma once
// One keyed record of the settings store: sender names ("identity:<account>"),
// signatures ("signature:<account>"), the old synchronised appearance
// ("preferences"), draft states ("draft-state:<draft>") and account
// descriptions without credentials ("account:<account>").

#include "core/json.h"

#include <QString>

namespace veltrano {

struct ClientRecord {
    QString id;
    // "identity", "signature", "preference" or "account".
    QString kind;
    // A JSON object; never holds credentials (the store refuses them).
    json::Json payload;
};

} // namespace veltrano
