/*
 * Keeps appearance settings in the settings store's meta table as compact JSON texts: one for the
 * device and one object mapping account ids to overrides. Every device read and save first runs
 * the one-time move of the old synchronised record, so callers need no order of their own. Account
 * reads lay an account's override, or a suggested theme, over the device appearance. Account
 * writes read the whole override map, change one entry and write the map back.
 */
#include "data/settings/appearance_preferences.h"

#include "core/errors.h"

namespace veltrano {
namespace {

QString key(const char16_t *name) { return QString::fromUtf16(name); }

const QString preferencesRecordId = QStringLiteral("preferences");

// Gives nothing when the key is absent or its text is not JSON; failures raised by syncMeta itself
// are not caught here.
std::optional<json::Json> parsedMeta(ClientStore &store, const char16_t *name)
{
    const std::optional<QString> text = store.syncMeta(key(name));
    if (!text)
        return std::nullopt;
    try {
        return json::parse(*text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

std::optional<AccountAppearanceOverride> accountOverride(ClientStore &store, const QString &accountId)
{
    const json::Json overrides = readStoredAccountAppearances(store);
    // Account ids are looked up as UTF-8 keys of the JSON object, the same form setAccountOverride
    // writes them in.
    const auto entry = overrides.find(accountId.toStdString());
    if (entry == overrides.end())
        return std::nullopt;
    return AccountAppearanceOverride::fromStored(*entry);
}

void checkAccountId(const QString &accountId)
{
    if (accountId.isEmpty() || accountId.size() > 256)
        throw ArgumentError(QStringLiteral("Invalid argument (accountId): \"%1\"").arg(accountId));
}

void setAccountOverride(ClientStore &store, const QString &accountId, const AccountAppearanceOverride &entry)
{
    checkAccountId(accountId);
    json::Json overrides = readStoredAccountAppearances(store);
    overrides[accountId.toStdString()] = entry.toJson();
    writeStoredAccountAppearances(store, overrides);
}

bool isSuggestion(const std::optional<QString> &suggestedThemeId)
{
    // Only a present id that isAppThemeId accepts counts, so an unknown suggested id leaves the
    // account on the device appearance.
    return suggestedThemeId && isAppThemeId(*suggestedThemeId);
}

} // namespace

void ensureDeviceAppearanceLocal(ClientStore &store)
{
    // Once the mark reads "done" the move is skipped, so each later device read or save costs only
    // this one meta lookup.
    if (store.syncMeta(key(kDeviceAppearanceLocalKey)) == QStringLiteral("done"))
        return;
    const std::optional<json::Json> record = store.read(preferencesRecordId);
    // A missing or unreadable old record gives the default appearance, so the move stores a device
    // value in either case.
    const DeviceAppearance moved =
        DeviceAppearance::fromStored(record ? &*record : nullptr).value_or(DeviceAppearance());
    store.setSyncMeta(key(kDeviceAppearanceKey), json::dumpText(moved.toJson()));
    store.discardPending(preferencesRecordId);
    store.clearConflict(preferencesRecordId);
    // With the route and the account meta removed, isImapManaged no longer reports "preferences"
    // as owned by a mailbox journal.
    store.removeSyncMeta(QStringLiteral("imap-signature-route:preferences"));
    store.removeSyncMeta(QStringLiteral("imap-preferences-account"));
    store.setSyncMeta(key(kDeviceAppearanceLocalKey), QStringLiteral("done"));
}

DeviceAppearance readDeviceAppearance(ClientStore &store)
{
    ensureDeviceAppearanceLocal(store);
    const std::optional<json::Json> stored = parsedMeta(store, kDeviceAppearanceKey);
    if (!stored)
        return DeviceAppearance();
    return DeviceAppearance::fromStored(&*stored).value_or(DeviceAppearance());
}

void saveDeviceAppearance(ClientStore &store, const DeviceAppearance &appearance)
{
    ensureDeviceAppearanceLocal(store);
    store.setSyncMeta(key(kDeviceAppearanceKey), json::dumpText(appearance.normalized().toJson()));
}

DeviceAppearance readAccountAppearance(ClientStore &store, const QString &accountId,
                                       const std::optional<QString> &suggestedThemeId)
{
    DeviceAppearance appearance = readDeviceAppearance(store);
    const std::optional<AccountAppearanceOverride> entry = accountOverride(store, accountId);
    // A custom entry replaces theme and background strength; a follow-device entry changes nothing
    // and also shuts out the suggestion, which applies only when the account has no entry at all.
    if (entry && entry->mode == AccountAppearanceOverride::Mode::custom) {
        appearance.theme = entry->theme;
        appearance.backgroundStrength = entry->backgroundStrength;
    } else if (!entry && isSuggestion(suggestedThemeId)) {
        appearance.theme = *suggestedThemeId;
    }
    return appearance;
}

QString readAccountAppearanceChoice(ClientStore &store, const QString &accountId,
                                    const std::optional<QString> &suggestedThemeId)
{
    const std::optional<AccountAppearanceOverride> entry = accountOverride(store, accountId);
    // Example: a follow-device entry gives "device", and a custom entry gives its own theme id,
    // whatever theme is suggested.
    if (entry)
        return entry->mode == AccountAppearanceOverride::Mode::device ? QStringLiteral("device") : entry->theme;
    return isSuggestion(suggestedThemeId) ? QStringLiteral("automatic") : QStringLiteral("device");
}

void saveAccountAppearance(ClientStore &store, const QString &accountId, const QString &theme,
                           std::optional<double> backgroundStrength)
{
    setAccountOverride(store, accountId, AccountAppearanceOverride::custom(theme, backgroundStrength));
}

void useDeviceAppearanceForAccount(ClientStore &store, const QString &accountId)
{
    setAccountOverride(store, accountId, AccountAppearanceOverride::followDevice());
}

void clearAccountAppearance(ClientStore &store, const QString &accountId)
{
    json::Json overrides = readStoredAccountAppearances(store);
    if (overrides.erase(accountId.toStdString()) > 0)
        writeStoredAccountAppearances(store, overrides);
}

json::Json readStoredAccountAppearances(ClientStore &store)
{
    std::optional<json::Json> stored = parsedMeta(store, kAccountAppearanceKey);
    // A value that parses but is not an object, such as an array, counts as absent, so callers can
    // always look entries up by account id.
    if (!stored || !stored->is_object())
        return json::Json::object();
    return std::move(*stored);
}

void writeStoredAccountAppearances(ClientStore &store, const json::Json &overrides)
{
    store.setSyncMeta(key(kAccountAppearanceKey), json::dumpText(overrides));
}

} // namespace veltrano
