#pragma once
// Seals and opens the text columns of the drafts database. Every value is
// sealed under "drafts/" + table + "/" + row key + "/" + column, so a value
// copied into another row, column or table no longer opens.

#include "data/local/local_cipher.h"

#include <QString>

#include <vector>

namespace veltrano {

class DraftSealer {
public:
    static inline const QString scope = QStringLiteral("drafts");

    explicit DraftSealer(LocalCipher cipher) : _cipher(std::move(cipher)) {}

    QString seal(const QString &table, const QString &key, const QString &column, const QString &plaintext) const
    {
        return _cipher.seal(sealedValueContext(scope, table, key, column), plaintext);
    }
    // Fails with the cipher's errors for a value of another place or key.
    QString open(const QString &table, const QString &key, const QString &column, const QString &sealed) const
    {
        return _cipher.open(sealedValueContext(scope, table, key, column), sealed);
    }

    const LocalCipher &cipher() const { return _cipher; }

    // Every sealed column with its table's key column, in the order the
    // cipher's migration seals them.
    static const std::vector<SealedColumn> &sealedColumns();

private:
    LocalCipher _cipher;
};

} // namespace veltrano
