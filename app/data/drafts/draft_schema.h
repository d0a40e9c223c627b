#pragma once
// The layout of veltrano.db and how each stored version reaches version 6.
//
//   0 (new or empty), 1   plain; tables created, cc/bcc added -> version 2
//   2                     plain; attachments, reply_context, attachment
//                         blobs' created_at added when missing (version 2)
//   3, 4, 5               sealed; the same columns added, filled with sealed
//                         defaults and guarded by triggers -> version 6
//   6                     current; nothing changes
//   7 and above           written by a newer app; refused, left untouched
//
// Plain files (below 3) are sealed afterwards by LocalCipher::migrate, which
// also moves them to version 6. Version 3 and above counts as sealed data.

#include <QString>

#include <cstdint>

namespace veltrano {

class Database;
class DraftSealer;

class DraftSchema {
public:
    static constexpr int currentVersion = 6;
    static constexpr int firstSealedVersion = 3;

    // Before anything is written: a version above 6 is the StateError
    // "Database requires a newer Veltrano app."; a sealed file (3 to 5)
    // whose proof row is missing or does not open to the key-check text
    // under this key is the StateError "Local key mismatch.".
    static void checkOpenable(Database &db, std::int64_t version, const DraftSealer &sealer);

    // The schema steps, inside the caller's transaction; `version` is the
    // user_version read at opening, `nowMs` the time given to blobs that
    // predate created_at.
    static void upgrade(Database &db, std::int64_t version, const DraftSealer &sealer, std::int64_t nowMs);
};

} // namespace veltrano
