/*
 * GoogleTest picks up these PrintTo overloads to show Qt strings, byte arrays and string lists as
 * quoted text.
 */
#pragma once
// Readable GoogleTest output for Qt values (instead of byte dumps).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *out) { *out << '"' << bytes.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ",\n  \"" : "\"") << list[i].toStdString() << '"';
    *out << '}';
}
