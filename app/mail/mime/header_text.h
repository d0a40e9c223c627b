#pragma once
// Header text as its sender wrote it: encoded words (RFC 2047) decoded and
// the result kept to one line. Every place that shows a received header's
// text (subjects, display names, attachment names from a parsed message or
// from a server's BODYSTRUCTURE) goes through decodeHeaderText, so the list,
// the reading pane, search and a reply all hold the same text.
//
// Decoding (RFC 2047 section 6):
// - An encoded word is "=?" charset ["*" language] "?" ("B" / "Q") "?"
//   encoded-text "?=" (sections 2 and 4, RFC 2231 section 5 for the
//   language); encoded-text holds no white space and no "?".
// - Each word's encoded-text is decoded on its own: a mailer that splits a
//   long text pads every base64 word by itself (section 6.2).
// - White space between two adjacent encoded words is dropped (section
//   6.2); white space between a word and other text is kept.
// - The bytes of a run of adjacent words in one charset are joined and
//   converted once, so a character whose bytes a mailer split across two
//   words still decodes. Bytes that are not valid in their charset become
//   U+FFFD.
// - A word whose encoded-text does not decode, or whose charset is unknown,
//   is kept as written (section 6.3).
// - Words are also recognised where a lenient mailer put them without the
//   white space section 5 asks for (inside a quoted parameter value, next
//   to other text), as readers commonly accept.
//
// One line: the decoded text may hold line breaks and other controls that a
// label would draw as a second, header-like line and a reply's send check
// refuses. Runs of CR, LF and TAB (and the Unicode line breaks NEL, LS and
// PS) become one space; other C0 controls and NUL become U+FFFD.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrano::mime {

// The raw header value (unfolded or not) decoded and on one line; white
// space at both ends removed. Never fails.
QString decodeHeaderText(QStringView raw);

// Raw header bytes read as text: UTF-8 when they are UTF-8, else
// Windows-1252, as senders of raw 8-bit headers mostly mean.
QString headerBytesText(QByteArrayView bytes);

// The one-line form of already decoded text (see above).
QString oneLineHeaderText(QStringView text);

// The value cut into stretches in order: text as written between encoded
// words, and runs of adjacent decodable encoded words with their decoded
// text (not yet on one line). [begin, end) is the stretch in `raw`; a run
// covers its words and the white space dropped between them.
struct HeaderTextSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool encoded = false;
    QString text;
};
QList<HeaderTextSpan> headerTextSpans(QStringView raw);

// The bytes read in a named charset (RFC 2978 name, any letter case), bytes
// not valid in it becoming U+FFFD; nothing when the charset is unknown.
std::optional<QString> decodeCharsetLeniently(QByteArrayView bytes, QStringView charset);

// The byte that two hexadecimal digits at `at` stand for (the "=XX" of
// RFC 2047 Q, the "%XX" of RFC 2231), -1 when there are not two.
int hexByteAt(QStringView text, qsizetype at);

} // namespace veltrano::mime
