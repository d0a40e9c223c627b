/*
 * Holds the settings dialog's editable values, loads them from the client store on construction
 * and writes them back only in save(). Sender name and signature go as records, with their
 * expected revisions, through the injected save function; appearance is then written directly to
 * the store. save() marks the state busy, snapshots every value, awaits the record save and, if
 * the state is still alive and attached, moves its baseline revisions and texts forward, clears
 * busy and publishes a status message. A StateError becomes the changed-since-opening message; any
 * other exception becomes the generic not-saved message.
 */
#include "ui/settings/settings_state.h"

#include "data/settings/appearance_preferences.h"
#include "data/settings/mail_signature_store.h"
#include "domain/app_theme.h"
#include "ui/theme/app_palette.h"

#include <QPointer>

#include <cmath>

namespace veltrano::ui {

namespace {

QString changedSinceOpening()
{
    return QStringLiteral("Settings or signature versions changed. Your text is still here; copy it before "
                          "reopening Settings or reviewing Mailbox settings sync.");
}

QString notSaved()
{
    return QStringLiteral("Settings could not be saved. Check the display name, signature length, shared key and "
                          "local storage.");
}

} // namespace

SettingsState::SettingsState(SettingsInputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs))
{
    ClientStore &store = _in.store;
    _savedAppearance = readAccountAppearance(store, _in.accountId, _in.suggestedThemeId);
    _savedDeviceAppearance = readDeviceAppearance(store);
    _theme = normalizeAppThemeId(_savedAppearance.theme);
    _dark = _savedAppearance.dark;
    _compact = _savedAppearance.compact;
    _backgroundStrength = clampBackgroundStrength(_savedAppearance.backgroundStrength);
    _colorChoice = readAccountAppearanceChoice(store, _in.accountId, _in.suggestedThemeId);
    // The stored name is used only when the identity record is an object whose "name" is a string;
    // otherwise the account name is shown.
    const std::optional<json::Json> identity = store.read(identityId());
    const json::Json *storedName = identity && identity->is_object() && identity->contains("name")
                                       ? &identity->at("name")
                                       : nullptr;
    _name = storedName && storedName->is_string() ? json::asString(*storedName) : _in.accountName;
    _signature = readMailSignature(store, _in.accountId);
    _signatureManaged = store.isImapManaged(signatureId());
    _identityManaged = store.isImapManaged(identityId());
    // Revisions and loaded texts form the baseline that save() compares against.
    loadRevisions();
    _loadedName = _name;
    _loadedSignature = _signature;
}

void SettingsState::loadRevisions()
{
    _loadedRevisions[identityId()] = _in.store.revision(identityId());
    _loadedRevisions[signatureId()] = _in.store.revision(signatureId());
}

void SettingsState::setColorChoice(const QString &choice)
{
    _colorChoice = choice;
    // Automatic resolves to the suggested theme (an empty id when there is none), device to the
    // saved device theme, and any other value is taken as a palette id.
    if (choice == QStringView(kAutomatic))
        _theme = normalizeAppThemeId(_in.suggestedThemeId.value_or(QString()));
    else if (choice == QStringView(kDevice))
        _theme = normalizeAppThemeId(_savedDeviceAppearance.theme);
    else
        _theme = normalizeAppThemeId(choice);
    Q_EMIT changed();
}

QList<ColorChoiceItem> SettingsState::colorChoices() const
{
    QList<ColorChoiceItem> items;
    // The automatic entry exists only with a suggested theme, so the list is one item shorter
    // without one.
    if (_in.suggestedThemeId) {
        items.append({QString::fromUtf16(kAutomatic),
                      QStringLiteral("Automatic · ") + appPaletteName(*_in.suggestedThemeId)});
    }
    items.append({QString::fromUtf16(kDevice),
                  QStringLiteral("Device default · ") + appPaletteName(_savedDeviceAppearance.theme)});
    for (const AppPalette &palette : appPalettes())
        items.append({palette.id, palette.name});
    return items;
}

bool SettingsState::showsBackgroundStrength() const
{
    // The device choice hides the slider; any other choice shows it only when its resolved palette
    // has a background picture.
    return _colorChoice != QStringView(kDevice) && appPalette(_theme).backgroundImage.has_value();
}

void SettingsState::setBackgroundStrength(double strength)
{
    // Clamp, snap to whole 0.05 steps from the minimum, then clamp again in case rounding passes
    // the maximum: with a minimum of 0.15, 0.33 is 3.6 steps, rounded to 4, giving 0.35.
    const double steps = std::round((clampBackgroundStrength(strength) - kMinBackgroundStrength) / kStrengthStep);
    _backgroundStrength = clampBackgroundStrength(kMinBackgroundStrength + steps * kStrengthStep);
}

// lround makes 0.35 give 35 even when the product lands just below.
int SettingsState::backgroundPercent() const { return int(std::lround(_backgroundStrength * 100)); }

QCoro::Task<bool> SettingsState::save()
{
    // A second save while one runs returns false and leaves the status untouched.
    if (_busy)
        co_return false;
    const QPointer<SettingsState> self(this);
    _busy = true;
    _statusMessage.reset();
    Q_EMIT changed();
    ClientStore &store = _in.store;
    const QString accountId = _in.accountId;
    const QString name = _name;
    const QString signature = _signature;
    // What the later steps write is taken now: a dialog dismissed during the
    // save still finishes it.
    const DeviceAppearance device{_dark, _compact, _savedDeviceAppearance.theme,
                                  _savedDeviceAppearance.backgroundStrength};
    const QString choice = _colorChoice;
    const QString theme = _theme;
    const double strength = _backgroundStrength;
    const SettingsSave saveRecords = _in.save;
    std::optional<QString> failure;
    try {
        // Checked before anything is written; the FormatError is caught by the generic handler and
        // gives the not-saved message.
        if (name.contains(u'\n') || name.contains(u'\r'))
            throw FormatError(QStringLiteral("A sender name is one line."));
        const QString trimmedName = name.trimmed();
        std::vector<ClientRecord> records;
        std::map<QString, std::int64_t> expected;
        // Only changed records are sent; the name is compared after trimming, so added spaces
        // alone write nothing.
        if (trimmedName != _loadedName) {
            json::Json payload = json::Json::object();
            payload["name"] = json::fromQString(trimmedName);
            records.push_back({identityId(), QStringLiteral("identity"), payload});
        }
        if (signature != _loadedSignature) {
            json::Json payload = json::Json::object();
            payload["text"] = json::fromQString(signature);
            records.push_back({signatureId(), QStringLiteral("signature"), payload});
        }
        // Each sent record expects the revision from opening, or from the last successful record
        // save.
        for (const ClientRecord &record : records)
            expected[record.id] = _loadedRevisions[record.id];
        if (!records.empty()) {
            auto saving = saveRecords(std::move(records), std::move(expected));
            co_await std::move(saving);
            // The records are saved: what this dialog now holds is the
            // stored version, whatever a later step does.
            if (self && _attached) {
                loadRevisions();
                _loadedName = trimmedName;
                _loadedSignature = signature;
            }
        }
        // Appearance is written synchronously after the records; if this throws, the records stay
        // saved and the baseline has already moved.
        saveDeviceAppearance(store, device);
        if (choice == QStringView(kAutomatic))
            clearAccountAppearance(store, accountId);
        else if (choice == QStringView(kDevice))
            useDeviceAppearanceForAccount(store, accountId);
        else
            saveAccountAppearance(store, accountId, theme, strength);
        rememberMailSignatureChoice(store, accountId, signature);
    } catch (const StateError &) {
        failure = changedSinceOpening();
    } catch (...) {
        failure = notSaved();
    }
    // When detached or destroyed, the result is still returned but no field is changed and no
    // signal is sent.
    if (!self || !_attached)
        co_return !failure;
    _busy = false;
    _statusMessage = failure;
    Q_EMIT changed();
    co_return !failure;
}

SettingsSave plainSettingsSave(ClientStore &store)
{
    return [&store](std::vector<ClientRecord> records,
                    std::map<QString, std::int64_t> expectedRevisions) -> QCoro::Task<void> {
        // The store is captured by reference and must outlive the returned function; saveAll
        // finishes before the coroutine returns.
        store.saveAll(records, SaveAllOptions{.expectedRevisions = std::move(expectedRevisions)});
        co_return;
    };
}

} // namespace veltrano::ui
