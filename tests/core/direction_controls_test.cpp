// Direction controls in outside text: closed where the text ends, kept from
// closing what surrounds it, isolated inside the program's sentences.

#include "core/direction_controls.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(DirectionControls, OutsideTextNeverReachesPastItself)
{
    // closed is the exact output expected from closedDirectionControls for text.
    struct Case {
        const char *why;
        QString text;
        QString closed;
    };
    // An open embedding or override gets U+202C at the end of its line and an open isolate gets
    // U+2069. Closers with nothing to close are dropped, and a PDF met inside an open isolate gets
    // U+2069 inserted before it.
    const Case cases[] = {
        {"plain text", u"invoice.pdf"_qs, u"invoice.pdf"_qs},
        {"an override left open", u"invoice\u202Efdp.exe"_qs, u"invoice\u202Efdp.exe\u202C"_qs},
        {"balanced controls stay", u"a\u202Bb\u202Cc\u2067d\u2069"_qs, u"a\u202Bb\u202Cc\u2067d\u2069"_qs},
        {"stray closers go", u"\u2069\u202Ca"_qs, u"a"_qs},
        {"a PDF does not close across an isolate", u"\u202E\u2066x\u202C"_qs, u"\u202E\u2066x\u2069\u202C"_qs},
        {"a PDI closes what its isolate holds", u"\u2068\u202Ex\u2069y"_qs, u"\u2068\u202Ex\u2069y"_qs},
        {"each line closes its own", u"\u202Da\nb\u202Ec"_qs, u"\u202Da\u202C\nb\u202Ec\u202C"_qs},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(closedDirectionControls(c.text), c.closed) << c.why;
        EXPECT_FALSE(hasOpenDirectionControl(closedDirectionControls(c.text))) << c.why;
        // isolatedText wraps the closed text in U+2068 and U+2069.
        EXPECT_EQ(isolatedText(c.text), u"\u2068"_qs + c.closed + u"\u2069"_qs) << c.why;
    }
    EXPECT_TRUE(hasOpenDirectionControl(u"invoice\u202Efdp.exe"_qs));
    EXPECT_TRUE(hasOpenDirectionControl(u"\u202Ba\nb"_qs)) << "open at the end of a line";
    // Only an open embedding or override counts as open; an isolate left open by itself does not.
    EXPECT_FALSE(hasOpenDirectionControl(u"\u2066a"_qs)) << "an open isolate alone overrides nothing";
    EXPECT_TRUE(hasOpenDirectionControl(u"\u2066\u202Ea"_qs)) << "an override left open inside an open isolate";
    // A stray PDI in a folder name cannot end the isolate around it early.
    const QString sentence = u"Remove \u201C"_qs + isolatedText(u"\u2069\u202Eredlof"_qs) + u"\u201D now?"_qs;
    // The stray U+2069 is dropped and the override closed, so the outer isolate ends only where
    // isolatedText put it.
    EXPECT_EQ(sentence, u"Remove \u201C\u2068\u202Eredlof\u202C\u2069\u201D now?"_qs);
    EXPECT_FALSE(hasOpenDirectionControl(sentence));
}

TEST(DirectionControls, FileNamesShowWithoutThem)
{
    EXPECT_EQ(withoutDirectionControls(u"invoice\u202Efdp.exe"_qs), u"invoice_fdp.exe"_qs);
    // Each embedding, override and isolate character becomes '_', but the U+200F mark is kept.
    EXPECT_EQ(withoutDirectionControls(u"\u2066a\u2069\u202Ab\u202C\u200F"_qs), u"_a__b_\u200F"_qs);
}

} // namespace
} // namespace veltrano
