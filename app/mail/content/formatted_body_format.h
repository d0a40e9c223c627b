#pragma once
// The formatted body: a JSON object of styled text runs that the writer
// makes from a message's HTML and the decoder checks before display.
//
//   version 1  {"v":1,"runs":[...]}
//   version 2  {"v":2,"html":"<raw message HTML>"}        (read, never written)
//   version 3  {"v":3,"html":"<safe document>","runs":[...]}
//
// A run: {"t": text, and optionally "b","i","u","s","c" (booleans), "h"
// (heading 0-6), "l" (link), "m" (https picture), "a" (alt text), "w","z"
// (picture size), "k" (button), "q" (alignment 0-2)}. The limits below hold
// for every body the writer makes, so the decoder accepts all of them.

#include "core/json.h"

#include <QtGlobal>

namespace veltrano::content {

inline constexpr qsizetype kMaxFormattedBodyBytes = 1'048'576; // and of the HTML read
inline constexpr qsizetype kMaxFormattedTextUnits = 60'000; // all run texts together
inline constexpr qsizetype kMaxFormattedRuns = 5'000;
inline constexpr int kMaxFormattedPictures = 50;
inline constexpr qsizetype kMaxPictureAltUnits = 500;
inline constexpr int kMinPictureSize = 3;
inline constexpr int kMaxPictureSize = 4096;
inline constexpr qsizetype kMaxStoredSafeHtmlBytes = 393'216;

enum class FormattedBodyVersion { Unknown, V1, V2, V3 };

// Which version the object is: exactly the keys of that version, "v" equal
// to its number (1.0 counts as 1), "html" a string and "runs" an array.
FormattedBodyVersion formattedBodyVersion(const json::Json &body);

} // namespace veltrano::content
