/*
 * Builds the destination of a mirrored draft's provider copies, writes it as JSON and reads it
 * back. The constructor holds every range and character check, so a target made in code and one
 * decoded from text pass the same checks. decode only tests the JSON's size, keys and member
 * types; it then passes the mailbox text to DraftMailbox::decode and the folder and generation to
 * the constructor, whose refusals reach the caller unchanged.
 */
#include "domain/provider_draft_target.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/text_checks.h"

namespace veltrano {

ProviderDraftTarget::ProviderDraftTarget(DraftMailbox mailbox, QString folder, std::int64_t uidValidity)
    : _mailbox(std::move(mailbox)), _folder(std::move(folder)), _uidValidity(uidValidity)
{
    // The folder is checked through `_folder`, because the `folder` parameter has already been
    // moved from at this point.
    if (_folder.isEmpty() || _folder.size() > maxFolderLength || containsAsciiControl(_folder) || uidValidity < 1 ||
        uidValidity > maxUidValidity)
        throw FormatError(QStringLiteral("Invalid provider draft destination."));
}

QString ProviderDraftTarget::encode() const
{
    json::Json object = json::Json::object();
    // 1 is the only "v" that decode accepts.
    object["v"] = 1;
    object["mailbox"] = json::fromQString(_mailbox.encode());
    object["folder"] = json::fromQString(_folder);
    object["uidValidity"] = _uidValidity;
    return json::dumpText(object);
}

ProviderDraftTarget ProviderDraftTarget::decode(const QString &text)
{
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid draft destination.")); };
    // The size is checked before parsing, so an oversized text is never parsed.
    if (text.size() > maxTextLength)
        throw invalid();
    const json::Json value = json::parse(text);
    // An object with a key missing or an extra key is refused.
    if (!json::hasExactKeys(value, {"v", "mailbox", "folder", "uidValidity"}))
        throw invalid();
    const json::Json &v = value["v"];
    const json::Json &uidValidity = value["uidValidity"];
    // A huge unsigned would not fit int64; the constructor's range refuses
    // it like any other value above 2^32-1.
    if (!v.is_number_integer() || v != 1 || !value["mailbox"].is_string() || !value["folder"].is_string() ||
        !uidValidity.is_number_integer())
        throw invalid();
    // For example, 4294967296 arrives as an unsigned number above the maximum and becomes 0, which
    // the constructor refuses like any other value. A negative value passes through as it is and
    // is refused the same way.
    const std::int64_t generation =
        uidValidity.is_number_unsigned() && uidValidity.get<json::Json::number_unsigned_t>() > std::uint64_t(maxUidValidity)
            ? 0
            : uidValidity.get<std::int64_t>();
    return ProviderDraftTarget(DraftMailbox::decode(json::toQString(value["mailbox"])),
                               json::toQString(value["folder"]), generation);
}

} // namespace veltrano
