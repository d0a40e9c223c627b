#pragma once
// The sentences of account backup failures. Every failure is a FormatError
// that the backup screen shows unchanged.

#include "core/errors.h"

namespace veltrano::account_backup {

inline FormatError passphraseRefused()
{
    return FormatError(QStringLiteral("Use a passphrase of 12 to 256 characters."));
}
inline FormatError tooLarge() { return FormatError(QStringLiteral("This account backup is too large.")); }
// Content that a backup could not be restored from: writing stops before
// anything is encrypted, so no file exists that would fail on import.
inline FormatError notRestorable()
{
    return FormatError(QStringLiteral("Some accounts or settings cannot go into a backup, so no backup was saved."));
}
inline FormatError notSupported() { return FormatError(QStringLiteral("This is not a supported account backup.")); }
inline FormatError damaged() { return FormatError(QStringLiteral("This account backup is damaged.")); }
inline FormatError wrongPassphrase()
{
    return FormatError(QStringLiteral("The passphrase is incorrect or the backup is damaged."));
}

} // namespace veltrano::account_backup
