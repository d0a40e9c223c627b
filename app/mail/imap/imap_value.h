#pragma once
// One generic value of a server response (RFC 9051 §4): an atom (numbers are
// atoms of digits), a string (quoted or literal), NIL, or a parenthesised
// list. Typed responses are built from these where the grammar is nested
// (BODYSTRUCTURE, ENVELOPE) or unknown.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace veltrano::imap {

// A decimal number of digits only, at most `max`; nullopt otherwise
// (number64 = 1*DIGIT up to 2^63 - 1 by default, RFC 9051 §9).
std::optional<quint64> parseNumber(QByteArrayView digits, quint64 max = 0x7FFF'FFFF'FFFF'FFFFull);

struct ImapValue {
    enum class Type { Nil, Atom, String, List };

    Type type = Type::Nil;
    QByteArray text;              // Atom and String
    std::vector<ImapValue> items; // List

    bool isNil() const { return type == Type::Nil; }
    bool isList() const { return type == Type::List; }
    // An atom or a string: servers send either where a string is due.
    bool isText() const { return type == Type::Atom || type == Type::String; }
    // A number64 written as an atom of digits.
    std::optional<quint64> number() const;
    // The text of an nstring decoded as UTF-8; empty for NIL.
    QString string() const { return isText() ? QString::fromUtf8(text) : QString(); }
    // Items of a list; a lone value is not a list.
    const ImapValue *item(size_t index) const { return isList() && index < items.size() ? &items[index] : nullptr; }
};

} // namespace veltrano::imap
