#pragma once
// Bidirectional controls in text from outside the program (Unicode
// Standard Annex #9, section 2): the embeddings and overrides LRE, RLE,
// PDF, LRO, RLO (U+202A-U+202E) and the isolates LRI, RLI, FSI, PDI
// (U+2066-U+2069). Left open, an override reverses whatever follows it on
// the line: a file "invoice<RLO>fdp.exe" reads "invoiceexe.pdf", and a
// folder name put into a sentence reverses the rest of the sentence.

#include <QString>
#include <QStringView>

namespace veltrano {

constexpr bool isDirectionControl(char16_t c) noexcept
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text with every embedding, override and isolate it opens closed at
// the end of each line (UAX #9 rules X6a, X8), and closers that close
// nothing it opened removed. Its own direction controls still apply inside
// it, but none reaches past it.
QString closedDirectionControls(QStringView text);

// Outside text to be put into a sentence of the program: closed as above
// and set in a first-strong isolate (FSI ... PDI), so its direction neither
// takes nor gives the direction of the words around it.
QString isolatedText(QStringView text);

// A file or attachment name as shown: every direction control replaced by
// "_", as the names saved to disk are (safeAttachmentName), so the name
// reads in the order it is stored.
QString withoutDirectionControls(QStringView text);

// Whether the text leaves an embedding or override open at the end of a
// line (an isolate's PDI closes what was opened inside it).
bool hasOpenDirectionControl(QStringView text);

} // namespace veltrano
