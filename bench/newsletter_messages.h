/*
 * Words keeps one 64-bit state and turns each step of it into a word from a fixed list; article()
 * spends a fixed number of those words on one table row of nested layout tables, links, a picture
 * and a one-pixel image; newsletter() wraps a fixed head with a generated style sheet and a footer
 * around as many articles as the requested UTF-8 size takes. All text depends on the order in
 * which Words is asked, so the calls below must keep their order for the output to stay the same.
 */
#pragma once
// Generated newsletter-like messages (layout tables, some inline styles, a
// style sheet, pictures, links and buttons) for the message content
// benchmarks: the same words for the same size and seed in every run.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace veltrano::bench {

// The largest message stays below the 1 MiB that the conversions accept,
// whatever the last article adds.
constexpr double kLargest = 1'040'000;

// A fixed pseudo-random sequence, so every run measures the same messages.
class Words {
public:
    // The seed is added to a fixed start value, so Words() equals Words(0) and each seed gives its
    // own repeatable stream.
    explicit Words(std::uint64_t seed = 0) : _state(0x5eed + seed) {}

    QString next()
    {
        // Built once and shared by every Words object; the accented words and the dash take two or
        // three UTF-8 bytes, so the byte size of the text runs above its character count.
        static const QStringList words = {
            u"offer"_qs,  u"weekly"_qs,   u"update"_qs, u"members"_qs, u"discover"_qs, u"new"_qs,   u"season"_qs,
            u"collection"_qs, u"free"_qs, u"shipping"_qs, u"today"_qs, u"only"_qs,  u"your"_qs,  u"account"_qs,
            u"read"_qs,   u"more"_qs,     u"event"_qs,  u"tickets"_qs, u"city"_qs,    u"guide"_qs, u"the"_qs,
            u"and"_qs,    u"for"_qs,      u"with"_qs,   u"caf\u00e9"_qs, u"na\u00efve"_qs, u"\u2014"_qs};
        // One multiply-and-add step, wrapping modulo 2^64 as unsigned arithmetic does.
        _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The word comes from the state's upper 31 bits modulo the list's 27 entries; the upper
        // bits of such a generator vary more than its lowest ones.
        return words[int((_state >> 33) % std::uint64_t(words.size()))];
    }
    QString sentence(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << next();
        // Capitalizes only the first word's first character, so count must be at least 1; the dash
        // word stays as it is.
        out[0][0] = out[0][0].toUpper();
        return out.join(u' ') + u'.';
    }

private:
    std::uint64_t _state;
};

// Each article takes 57 words in a fixed order (3, 5, 18, 4, 12, 2, 6 and 7), and the index goes
// into every link and picture address, so no two rows are the same.
inline QString article(Words &words, int index)
{
    const QString n = QString::number(index);
    return u"<tr><td class=\"col\" style=\"padding:16px 24px;font-family:Arial,sans-serif;color:#333333\">"
           u"<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
           u"<td width=\"160\" valign=\"top\"><a href=\"https://shop.example.com/item/"_qs
        + n + u"?utm_source=news&amp;utm_medium=email\"><img src=\"https://cdn.example.com/img/"_qs + n
        + u".jpg\" width=\"150\" height=\"100\" alt=\""_qs + words.sentence(3)
        + u"\" style=\"display:block;border:0\"></a></td>"
          u"<td valign=\"top\" style=\"padding-left:12px\"><h2 style=\"margin:0;font-size:20px\">"_qs
        + words.sentence(5) + u"</h2><p style=\"margin:8px 0;line-height:1.5\">"_qs + words.sentence(18)
        + u" <b>"_qs + words.sentence(4) + u"</b> "_qs + words.sentence(12)
        + u" <a href=\"https://example.com/story/"_qs + n + u"\" style=\"color:#0066cc\">"_qs + words.sentence(2)
        + u"</a></p><ul style=\"margin:0;padding-left:18px\"><li>"_qs + words.sentence(6) + u"</li><li>"_qs
        + words.sentence(7) + u"</li></ul>"
          u"<table cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\" bgcolor=\"#ff6600\" "
          u"style=\"border-radius:4px\"><a href=\"https://shop.example.com/buy/"_qs
        + n + u"\" style=\"background-color:#ff6600;padding:10px 18px;color:#ffffff;text-decoration:none\">"
              u"Shop now</a></td></tr></table>"
              u"<img src=\"https://track.example.com/o/"_qs
        + n + u".gif\" width=\"1\" height=\"1\" alt=\"\"></td></tr></table></td></tr>"_qs;
}

// A message of about `bytes` UTF-8 bytes; `seed` varies the words.
inline QString newsletter(qsizetype bytes, std::uint64_t seed = 0)
{
    Words words(seed);
    QString sheet;
    // Forty rules whose font sizes run from 12 to 19 px (12 + i % 8).
    for (int i = 0; i < 40; ++i)
        sheet += u".c%1{color:#333;font-size:%2px;padding:4px} td.c%1 a{color:#06c}\n"_qs.arg(i).arg(12 + i % 8);
    const QString head = u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly news</title><style>"_qs
        + sheet + u"@media (max-width:600px){.col{width:100%!important}}</style></head>"_qs
        + u"<body style=\"margin:0;background:#f4f4f4\"><div class=\"preheader\" style=\"display:none\">"_qs
        + words.sentence(12) + u"</div><center><table width=\"600\" align=\"center\" cellpadding=\"0\" "_qs
        + u"cellspacing=\"0\" style=\"background:#ffffff\">"_qs;
    // The footer is built before the articles, so its 20 words come right after the preheader's 12
    // in the stream, and every article's words follow them.
    const QString tail = u"<tr><td style=\"padding:24px;font-size:12px;color:#999\" align=\"center\">"_qs
        + words.sentence(20) + u" <a href=\"https://example.com/unsubscribe\">Unsubscribe</a></td></tr>"_qs
        + u"</table></center></body></html>"_qs;
    QString body;
    // Counts UTF-8 bytes, not QChars, so the accented words are weighed as the encoded message
    // will be; when `bytes` is at most head plus footer, no article is added.
    qsizetype size = head.toUtf8().size() + tail.toUtf8().size();
    // Adds whole articles until the size reaches `bytes`, so the result can pass it by up to one
    // article.
    for (int i = 0; size < bytes; ++i) {
        const QString next = article(words, i);
        body += next;
        size += next.toUtf8().size();
    }
    return head + body + tail;
}

} // namespace veltrano::bench
