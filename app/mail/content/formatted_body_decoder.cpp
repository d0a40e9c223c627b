#include "mail/content/formatted_body_decoder.h"

#include "core/errors.h"
#include "mail/content/formatted_body_format.h"
#include "mail/content/formatted_html_body.h"
#include "mail/content/formatted_run_text.h"
#include "mail/content/url_gate.h"

#include <vector>

namespace veltrano::content {
namespace {

using json::Json;

const QString kTooLarge = QStringLiteral("Formatted message is too large.");
const QString kInvalidBody = QStringLiteral("Invalid formatted message body.");
const QString kInvalidRun = QStringLiteral("Invalid formatted message run.");
const QString kInvalidLink = QStringLiteral("Invalid formatted message link.");
const QString kInvalidPicture = QStringLiteral("Invalid formatted message picture.");
const QString kInvalidStyle = QStringLiteral("Invalid formatted message style.");
const QString kEmpty = QStringLiteral("Empty formatted message.");

[[noreturn]] void invalid(const QString &sentence)
{
    throw FormatError(sentence);
}

// A value of the wrong type: the same sentence, as a type error.
[[noreturn]] void wrongType(const QString &sentence)
{
    throw TypeError(sentence);
}

// The member, or nullptr when it is absent or null.
const Json *present(const Json &run, const char *key)
{
    const auto it = run.find(key);
    return it == run.end() || it->is_null() ? nullptr : &*it;
}

QString textOf(const Json &value)
{
    const auto &s = value.get_ref<const Json::string_t &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool isInteger(const Json *value)
{
    return value->is_number_integer()
        && (!value->is_number_unsigned() || value->get<Json::number_unsigned_t>() <= Json::number_unsigned_t(INT64_MAX));
}

// An integer in [low, high], or nothing when absent; a present value of the
// wrong type is a type error with `sentence`.
std::optional<std::int64_t> integerMember(const Json &run, const char *key, const QString &sentence)
{
    const Json *value = present(run, key);
    if (!value)
        return std::nullopt;
    if (!isInteger(value))
        wrongType(sentence);
    return value->get<std::int64_t>();
}

bool boolMember(const Json &run, const char *key, const QString &sentence)
{
    const Json *value = present(run, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        wrongType(sentence);
    return value->get<bool>();
}

std::optional<QString> stringMember(const Json &run, const char *key, const QString &sentence)
{
    const Json *value = present(run, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(sentence);
    return textOf(*value);
}

bool inRange(const std::optional<std::int64_t> &value, std::int64_t low, std::int64_t high)
{
    return !value || (*value >= low && *value <= high);
}

class RunChecker {
public:
    // The run as kept, or nothing for a text run left empty.
    std::optional<MessageStyleRun> check(const Json &run, qsizetype keptSoFar)
    {
        if (!run.is_object())
            wrongType(kInvalidRun);
        const auto t = run.find("t");
        if (t == run.end() || !t->is_string())
            wrongType(kInvalidRun);
        if (run.size() > 14
            || !json::hasOnlyKeys(run, {"t", "b", "i", "u", "s", "c", "h", "l", "m", "a", "w", "z", "k", "q"}))
            invalid(kInvalidRun);

        const bool picture = present(run, "m") != nullptr;
        MessageStyleRun::Fields f;
        f.text = picture ? textOf(*t) : _compactLayoutWhitespace(textOf(*t));
        _totalUnits += f.text.size();
        if (_totalUnits > kMaxFormattedTextUnits || keptSoFar >= kMaxFormattedRuns)
            invalid(kInvalidRun);

        const std::optional<std::int64_t> heading = integerMember(run, "h", kInvalidRun);
        if (!inRange(heading, 0, 6))
            invalid(kInvalidRun);
        f.bold = boolMember(run, "b", kInvalidRun);
        f.italic = boolMember(run, "i", kInvalidRun);
        f.underline = boolMember(run, "u", kInvalidRun);
        f.strike = boolMember(run, "s", kInvalidRun);
        f.code = boolMember(run, "c", kInvalidRun);
        const std::optional<QString> link = stringMember(run, "l", kInvalidRun);
        const std::optional<QString> pictureUrl = stringMember(run, "m", kInvalidRun);
        const std::optional<QString> alt = stringMember(run, "a", kInvalidRun);
        const std::optional<std::int64_t> width = integerMember(run, "w", kInvalidRun);
        const std::optional<std::int64_t> height = integerMember(run, "z", kInvalidRun);

        if (link) {
            f.link = safeWebUrl(*link);
            if (!f.link)
                invalid(kInvalidLink);
        }
        if (pictureUrl) {
            f.picture = safeWebUrl(*pictureUrl);
            if (!f.picture || f.picture->scheme().compare(u"https", Qt::CaseInsensitive) != 0
                || ++_pictures > kMaxFormattedPictures)
                invalid(kInvalidPicture);
        }
        f.alt = alt.value_or(QString());
        const bool sizeOk = inRange(width, kMinPictureSize, kMaxPictureSize)
            && inRange(height, kMinPictureSize, kMaxPictureSize);
        const bool shapeOk = picture ? f.text.isEmpty() : (f.alt.isEmpty() && !width && !height);
        if (f.alt.size() > kMaxPictureAltUnits || !shapeOk || !sizeOk)
            invalid(kInvalidPicture);
        if (width)
            f.width = int(*width);
        if (height)
            f.height = int(*height);

        f.button = boolMember(run, "k", kInvalidStyle);
        const std::optional<std::int64_t> alignment = integerMember(run, "q", kInvalidStyle);
        if (!inRange(alignment, 0, 2) || (f.button && (!f.link || picture)))
            invalid(kInvalidStyle);
        f.heading = int(heading.value_or(0));
        f.alignment = int(alignment.value_or(0));

        if (!picture && f.text.isEmpty())
            return std::nullopt;
        return MessageStyleRun(std::move(f));
    }

private:
    qsizetype _totalUnits = 0;
    int _pictures = 0;
};

QList<MessageStyleRun> decodeRuns(const Json &runs)
{
    std::vector<MessageStyleRun> kept;
    RunChecker checker;
    for (const Json &run : runs) {
        if (std::optional<MessageStyleRun> checked = checker.check(run, qsizetype(kept.size())))
            kept.push_back(std::move(*checked));
    }
    cleanFormattedRunEnds(
        kept, [](const MessageStyleRun &run) { return run.isPicture(); },
        [](const MessageStyleRun &run) { return run.text(); },
        [](MessageStyleRun &run, QString text) { run = run.withText(std::move(text)); });
    if (kept.empty())
        invalid(kEmpty);
    return QList<MessageStyleRun>(kept.begin(), kept.end());
}

} // namespace

QList<MessageStyleRun> decodeFormattedBody(const QString &body)
{
    const QByteArray utf8 = body.toUtf8();
    if (utf8.size() > kMaxFormattedBodyBytes)
        invalid(kTooLarge);
    const Json root = json::parse(utf8);
    switch (formattedBodyVersion(root)) {
    case FormattedBodyVersion::V1:
    case FormattedBodyVersion::V3: return decodeRuns(root["runs"]);
    case FormattedBodyVersion::V2: {
        const std::optional<QString> rendered = _formattedRunBody(textOf(root["html"]));
        if (!rendered)
            invalid(kEmpty);
        return decodeFormattedBody(*rendered);
    }
    case FormattedBodyVersion::Unknown: break;
    }
    invalid(kInvalidBody);
}

} // namespace veltrano::content
