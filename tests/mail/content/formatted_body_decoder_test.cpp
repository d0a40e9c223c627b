/*
 * Checks decodeFormattedBody, which turns a JSON formatted-message body into MessageStyleRun
 * values or throws FormatError with a fixed sentence. The helpers build version 1 envelopes and
 * run objects, catch the failure sentence, and list run texts. The table of bodies pins every
 * limit at its edge. Later tests cover field decoding, cleanup of the run list's ends, the
 * equivalence of versions two and three with version one, and _compactLayoutWhitespace.
 */
#include "mail/content/formatted_body_decoder.h"
#include "mail/content/formatted_run_text.h"

#include "core/errors.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {

// Lets gtest print runs in failure messages: the quoted text, " bold" when set, and the link when
// there is one.
void PrintTo(const MessageStyleRun &run, std::ostream *out)
{
    *out << '"' << run.text().toStdString() << '"' << (run.bold() ? " bold" : "")
         << (run.link() ? " " + run.link()->toString().toStdString() : std::string());
}

namespace {

// Wraps a comma-joined list of run objects in a version 1 body.
QString v1(const QString &runs)
{
    return u"{\"v\":1,\"runs\":["_qs + runs + u"]}"_qs;
}

// Wraps comma-joined members in braces to form one run object.
QString run(const QString &members)
{
    return u"{"_qs + members + u'}';
}

// The failure sentence, or "" when the body decodes.
QString failure(const QString &body)
{
    // Only FormatError is caught, so any other exception escapes and fails the test rather than
    // reading as a refusal.
    try {
        decodeFormattedBody(body);
        return {};
    } catch (const FormatError &error) {
        return error.message();
    }
}

// Collects just each run's text, so cleanup results can be compared as a list of strings.
QStringList texts(const QList<MessageStyleRun> &runs)
{
    QStringList out;
    for (const MessageStyleRun &r : runs)
        out << r.text();
    return out;
}

// An empty-text run carrying an https picture, the minimal valid picture run.
const QString kPicture = u"\"t\":\"\",\"m\":\"https://example.com/p.png\""_qs;

TEST(FormattedBodyDecoder, RefusesWhatIsNotAValidBody)
{
    // An empty expected sentence means the body must decode.
    const QString ok;
    const QString tooLarge = u"Formatted message is too large."_qs;
    const QString body = u"Invalid formatted message body."_qs;
    const QString badRun = u"Invalid formatted message run."_qs;
    const QString link = u"Invalid formatted message link."_qs;
    const QString picture = u"Invalid formatted message picture."_qs;
    const QString style = u"Invalid formatted message style."_qs;
    const QString empty = u"Empty formatted message."_qs;

    // A body of exactly 1,048,576 UTF-8 bytes ("é" is two of them).
    QString exact = v1(run(u"\"t\":\"\u00e9\""_qs));
    // Pads with spaces so the UTF-8 size is exactly 1,048,576 bytes, counting "é" as two bytes;
    // one more space exceeds the limit.
    exact += QString(1'048'576 - exact.toUtf8().size(), u' ');
    // The list is filled with 50 picture runs, the most accepted; one more picture is refused.
    QStringList sixty;
    for (int i = 0; i < 50; ++i)
        sixty << run(kPicture);
    const QString fiftyPictures = sixty.join(u',');
    // 5000 text runs are the most accepted; the empty run added after them does not count, but the
    // following "x" run does.
    QStringList many(5'000, run(u"\"t\":\"x\""_qs));
    const QString fiveThousand = many.join(u',');

    // Several rules show up here. "v" may be 1.0 and may come after "runs", but a string "1" is
    // refused, and so is version 2 given runs. Unknown keys at either level are refused, and a
    // null member counts as absent. Links must be https with no user info, and so must pictures.
    // Width 3 and height 4096 pass while 2 and 4097 fail, and alt may be 500 characters. Picture
    // members other than an empty alt are refused on text runs. "k" needs a link and a text run,
    // and "q" must be a number in range.
    const struct {
        QString body;
        QString failure;
    } cases[] = {
        {exact, ok},
        {exact + u' ', tooLarge},
        {u"{\"v\":1,"_qs, u"Invalid JSON text."_qs},
        {u"[]"_qs, body},
        {u"{\"v\":1,\"runs\":[{\"t\":\"x\"}],\"x\":1}"_qs, body},
        {u"{\"v\":3,\"html\":1,\"runs\":[{\"t\":\"x\"}]}"_qs, body},
        {u"{\"v\":\"1\",\"runs\":[{\"t\":\"x\"}]}"_qs, body},
        {u"{\"v\":2,\"runs\":[{\"t\":\"x\"}]}"_qs, body},
        {u"{\"runs\":[{\"t\":\"x\"}],\"v\":1.0}"_qs, ok},
        {v1(run(u"\"t\":\" \\n\\u00a0\""_qs)), empty},
        {v1({}), empty},
        {u"{\"v\":2,\"html\":\"<script>x</script>\"}"_qs, empty},
        {v1(u"\"x\""_qs), badRun},
        {v1(run(u"\"b\":true"_qs)), badRun},
        {v1(run(u"\"t\":1"_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"x\":1"_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"h\":7"_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"h\":2.0"_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"h\":-1"_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"b\":\"x\""_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"l\":5"_qs)), badRun},
        {v1(run(u"\"t\":\"\",\"m\":5"_qs)), badRun},
        {v1(run(kPicture + u",\"w\":\"10\""_qs)), badRun},
        {v1(run(u"\"t\":\"x\",\"b\":null,\"h\":null,\"l\":null,\"m\":null,\"a\":null,\"k\":null,\"q\":null"_qs)), ok},
        {v1(run(u"\"t\":\"x\",\"l\":\"ftp://example.com/\""_qs)), link},
        {v1(run(u"\"t\":\"x\",\"l\":\"https://user@example.com/\""_qs)), link},
        {v1(run(u"\"t\":\"x\",\"l\":\"https://example.com/\""_qs)), ok},
        {v1(run(u"\"t\":\"\",\"m\":\"http://example.com/p.png\""_qs)), picture},
        {v1(run(u"\"t\":\"\",\"m\":\"cid:logo\""_qs)), picture},
        {v1(fiftyPictures), ok},
        {v1(fiftyPictures + u',' + run(kPicture)), picture},
        {v1(run(kPicture + u",\"w\":3,\"z\":4096"_qs)), ok},
        {v1(run(kPicture + u",\"w\":2"_qs)), picture},
        {v1(run(kPicture + u",\"z\":4097"_qs)), picture},
        {v1(run(kPicture + u",\"a\":\""_qs + QString(500, u'a') + u'"')), ok},
        {v1(run(kPicture + u",\"a\":\""_qs + QString(501, u'a') + u'"')), picture},
        {v1(run(u"\"t\":\"x\",\"m\":\"https://example.com/p.png\""_qs)), picture},
        {v1(run(u"\"t\":\"x\",\"a\":\"alt\""_qs)), picture},
        {v1(run(u"\"t\":\"x\",\"a\":\"\""_qs)), ok},
        {v1(run(u"\"t\":\"x\",\"w\":10"_qs)), picture},
        {v1(run(u"\"t\":\"x\",\"k\":true"_qs)), style},
        {v1(run(u"\"t\":\"x\",\"k\":\"yes\",\"l\":\"https://example.com/\""_qs)), style},
        {v1(run(kPicture + u",\"k\":true,\"l\":\"https://example.com/\""_qs)), style},
        {v1(run(u"\"t\":\"x\",\"k\":true,\"l\":\"https://example.com/\""_qs)), ok},
        {v1(run(u"\"t\":\"x\",\"q\":3"_qs)), style},
        {v1(run(u"\"t\":\"x\",\"q\":\"1\""_qs)), style},
        {v1(run(u"\"t\":\""_qs + QString(30'000, u'x') + u"\"},{\"t\":\""_qs + QString(30'000, u'y') + u'"')), ok},
        {v1(run(u"\"t\":\""_qs + QString(30'000, u'x') + u"\"},{\"t\":\""_qs + QString(30'001, u'y') + u'"')),
         badRun},
        // Counted after compaction: CR LF is one unit.
        {v1(run(u"\"t\":\""_qs + QString(59'999, u'x') + u"\\r\\ny\""_qs)), badRun},
        {v1(run(u"\"t\":\""_qs + QString(59'998, u'x') + u"\\r\\ny\""_qs)), ok},
        {v1(fiveThousand), ok},
        {v1(fiveThousand + u",{\"t\":\"\"},{\"t\":\"x\"}"_qs), badRun},
        {v1(u"{\"t\":\"\"},"_qs + fiveThousand), ok}, // a dropped run is not kept
    };
    // Bodies are cut to 200 characters in the message, because some run to a megabyte.
    for (const auto &c : cases)
        EXPECT_EQ(failure(c.body), c.failure) << c.body.left(200).toStdString();

    // Wrong types are type errors, still with the fixed sentence.
    EXPECT_THROW(decodeFormattedBody(v1(run(u"\"t\":\"x\",\"h\":2.0"_qs))), TypeError);
    // h 2.0 throws TypeError while h 7 throws FormatError. The table's failure() caught both and
    // returned the same sentence, so a TypeError is also a FormatError.
    EXPECT_THROW(decodeFormattedBody(v1(run(u"\"t\":\"x\",\"h\":7"_qs))), FormatError);
}

TEST(FormattedBodyDecoder, DecodesEveryField)
{
    // The link is trimmed and its host lowercased. "q" becomes alignment, and "w" and "z" become
    // width and height. An explicit false ("b":false) decodes like an absent field.
    const QList<MessageStyleRun> runs = decodeFormattedBody(
        v1(run(u"\"t\":\"Go\",\"b\":true,\"i\":true,\"u\":true,\"s\":true,\"c\":true,\"h\":2,"
               u"\"l\":\" https://Example.com/a \",\"k\":true,\"q\":1"_qs)
           + u',' + run(kPicture + u",\"a\":\"Logo\",\"w\":3,\"z\":4096,\"l\":\"https://example.com/\",\"q\":2"_qs)
           + u',' + run(u"\"t\":\"end\",\"b\":false"_qs)));
    ASSERT_EQ(runs.size(), 3);
    MessageStyleRun::Fields first;
    first.text = u"Go"_qs;
    first.bold = first.italic = first.underline = first.strike = first.code = first.button = true;
    first.heading = 2;
    first.link = QUrl(u"https://example.com/a"_qs);
    first.alignment = 1;
    EXPECT_EQ(runs[0].fields(), first);
    MessageStyleRun::Fields picture;
    picture.picture = QUrl(u"https://example.com/p.png"_qs);
    picture.alt = u"Logo"_qs;
    picture.width = 3;
    picture.height = 4096;
    picture.link = QUrl(u"https://example.com/"_qs);
    picture.alignment = 2;
    EXPECT_EQ(runs[1].fields(), picture);
    // The third run has every field at its default except the text.
    EXPECT_EQ(runs[2].fields(), MessageStyleRun::Fields{u"end"_qs});
    // withText replaces only the text and keeps the other fields, here the link.
    EXPECT_EQ(runs[0].withText(u"Stop"_qs).fields().link, first.link);
    EXPECT_EQ(runs[0].withText(u"Stop"_qs).text(), u"Stop");
}

TEST(FormattedBodyDecoder, CleansTheEndsOfTheRunList)
{
    // Runs at either end made only of spaces, tabs, newlines and bars are dropped, even when bold.
    // Debris is also trimmed from the outer side of the first and last kept runs.
    EXPECT_EQ(texts(decodeFormattedBody(v1(run(u"\"t\":\"  | |\"},{\"t\":\" |\\t| Hello\"},{\"t\":\"World | | \\n\"},"
                                               u"{\"t\":\" |\\n\\n| \",\"b\":true"_qs)))),
              QStringList({u"Hello"_qs, u"World"_qs}));
    // A single bar is no border debris; a picture at an end stops the cleanup there.
    EXPECT_EQ(texts(decodeFormattedBody(v1(run(u"\"t\":\"|a|\""_qs)))), QStringList({u"|a|"_qs}));
    // A picture at an end stops trimming, so the spaces around " x " survive.
    EXPECT_EQ(texts(decodeFormattedBody(v1(run(kPicture) + u',' + run(u"\"t\":\" x \""_qs) + u',' + run(kPicture)))),
              QStringList({QString(), u" x "_qs, QString()}));
}

TEST(FormattedBodyDecoder, VersionsTwoAndThreeGiveTheRunsOfVersionOne)
{
    // The same two runs are built into version 1, version 3 and version 2 bodies for comparison.
    const QString runs = run(u"\"t\":\"Hello\",\"b\":true"_qs) + u',' + run(u"\"t\":\" world\""_qs);
    const QList<MessageStyleRun> expected = decodeFormattedBody(v1(runs));
    // Version 3 decodes from its runs, so any html text, even an empty one, leaves the result
    // unchanged.
    for (const QString &html : {u"\"<!doctype html><html><head></head><body>x</body></html>\""_qs, u"\"\""_qs})
        EXPECT_EQ(decodeFormattedBody(u"{\"v\":3,\"html\":"_qs + html + u",\"runs\":["_qs + runs + u"]}"_qs), expected);
    // A bad run still fails in version 3, with the same sentence as in version 1.
    EXPECT_EQ(failure(u"{\"v\":3,\"html\":\"x\",\"runs\":[{\"t\":\"x\",\"h\":9}]}"_qs),
              u"Invalid formatted message run.");
    // Version 2 carries only html, and that html must decode to the same runs as the version 1
    // body.
    EXPECT_EQ(decodeFormattedBody(u"{\"v\":2,\"html\":\"<b>Hello</b> world\"}"_qs), expected);
}

TEST(FormattedBodyDecoder, CompactsLayoutWhiteSpace)
{
    // CR LF and lone CR become LF. Horizontal white space, including no-break and ideographic
    // spaces, is removed before a line break but kept at the very end of the text. Lines of only
    // bars and spaces become blank lines, and more than one blank line collapses to one. Bars
    // beside other text stay.
    const struct {
        QString text;
        QString compact;
    } cases[] = {
        {u"a\r\nb\rc"_qs, u"a\nb\nc"_qs},
        {u"a \t\u00a0\nb "_qs, u"a\nb "_qs},
        {u"a\n | |\t\nb"_qs, u"a\n\nb"_qs},
        {u"a\n|\n|\n|\nb"_qs, u"a\n\nb"_qs},
        {u"a\n\n\n\n b"_qs, u"a\n\n b"_qs},
        {u"a | b\n|c"_qs, u"a | b\n|c"_qs},
        {u"| |"_qs, u""_qs},
        {u" |\n\u3000| "_qs, u""_qs},
        {u"|"_qs, u""_qs},
        {u"a"_qs, u"a"_qs},
        {u"a \u00a0\r\n\t\r\n\r\r\nb \n"_qs, u"a\n\nb\n"_qs},
        {u""_qs, u""_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_compactLayoutWhitespace(c.text), c.compact) << c.text.toStdString();
}

} // namespace
} // namespace veltrano::content
