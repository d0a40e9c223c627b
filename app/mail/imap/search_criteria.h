#pragma once
// Search keys of a SEARCH or UID SEARCH (RFC 9051 §6.4.4). Keys are ANDed
// in the order given. Strings follow the command's quoting rules: a term
// that is not ASCII cannot be a quoted string, so it goes as a literal, and
// the criteria then name CHARSET UTF-8.

#include "mail/imap/sequence_set.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

namespace veltrano::imap {

class ImapCommand;

class SearchCriteria {
public:
    SearchCriteria &all();
    // "UID" SP sequence-set
    SearchCriteria &uids(const SequenceSet &set);
    // "HEADER" SP header-fld-name SP astring
    SearchCriteria &header(QByteArray field, const QString &value);
    // "DELETED": messages that carry \Deleted
    SearchCriteria &deleted();
    // "BEFORE" SP date: messages whose internal date, without its time and
    // zone, is earlier than `date` (1-Feb-1994 form). ArgumentError for an
    // invalid date or a year outside 1..9999.
    SearchCriteria &before(QDate date);
    // "TEXT" SP astring
    SearchCriteria &text(const QString &value);
    // Adds "CHARSET UTF-8" even when every term is ASCII.
    SearchCriteria &charsetUtf8();

    bool isEmpty() const { return _keys.isEmpty(); }
    // Appends [CHARSET UTF-8] and the keys; throws ArgumentError for an empty
    // criteria list or an invalid header field name.
    void appendTo(ImapCommand &command) const;

private:
    struct Key {
        QByteArray keyword;
        QByteArray atom;   // sequence set or field name, when the key has one
        QByteArray string; // the key's string argument (UTF-8), when it has one
        bool hasString = false;
    };
    QList<Key> _keys;
    bool _utf8 = false;
};

} // namespace veltrano::imap
