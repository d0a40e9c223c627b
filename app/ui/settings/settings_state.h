#pragma once
// What the settings dialog works on, without widgets: the account's sender
// name and signature (records "identity:<id>" and "signature:<id>", written
// through the save function the workspace passes in), the account's colour
// theme choice and background strength, and the device's dark and compact
// switches. Nothing is written before save().
//
// Revisions: the records' revisions are read when the dialog opens and
// handed to the save function as the expected ones, which refuses a record
// another device changed meanwhile. Once the records are saved, the loaded
// revisions and texts follow them, so that a retry after a failure in a
// later step does not see its own save as somebody else's change.
//
// UI thread only. The dialog calls detach() when it goes away; a running
// save then finishes its writes but touches no field any more.

#include "data/settings/client_record.h"
#include "data/settings/client_store.h"
#include "domain/device_appearance.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace veltrano::ui {

// Writes the changed identity and signature records in one transaction;
// fails with a StateError when a record's revision is not the expected one.
using SettingsSave = std::function<QCoro::Task<void>(std::vector<ClientRecord> records,
                                                     std::map<QString, std::int64_t> expectedRevisions)>;

struct SettingsInputs {
    ClientStore &store;
    QString accountId;
    // The sender name shown when the account has no identity record.
    QString accountName;
    // The provider's theme; none: there is no "Automatic" choice.
    std::optional<QString> suggestedThemeId;
    SettingsSave save;
};

// One item of the colour theme drop-down.
struct ColorChoiceItem {
    QString value; // "automatic", "device" or a palette id
    QString label;
    bool operator==(const ColorChoiceItem &) const = default;
};

class SettingsState : public QObject {
    Q_OBJECT

public:
    static constexpr char16_t kAutomatic[] = u"automatic";
    static constexpr char16_t kDevice[] = u"device";
    static constexpr double kStrengthStep = 0.05;

    explicit SettingsState(SettingsInputs inputs, QObject *parent = nullptr);

    const QString &name() const { return _name; }
    const QString &signature() const { return _signature; }
    void setName(QString text) { _name = std::move(text); }
    void setSignature(QString text) { _signature = std::move(text); }

    const QString &colorChoice() const { return _colorChoice; }
    // Also sets the theme the choice stands for.
    void setColorChoice(const QString &choice);
    const QString &theme() const { return _theme; }
    QList<ColorChoiceItem> colorChoices() const;
    // The slider shows only for a chosen palette or "automatic" whose
    // palette has a background picture.
    bool showsBackgroundStrength() const;
    double backgroundStrength() const { return _backgroundStrength; }
    // Snapped to the slider's steps of 0.05 and clamped.
    void setBackgroundStrength(double strength);
    // 15 .. 100.
    int backgroundPercent() const;
    bool dark() const { return _dark; }
    bool compact() const { return _compact; }
    void setDark(bool dark) { _dark = dark; }
    void setCompact(bool compact) { _compact = compact; }

    // The records are owned by an encrypted mailbox journal.
    bool signatureSyncsThroughMailbox() const { return _signatureManaged; }
    bool nameSyncsThroughMailbox() const { return _identityManaged; }

    bool busy() const { return _busy; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }

    // True when everything was saved and the dialog may close with true;
    // false when a save already runs or a step failed (the status says why).
    QCoro::Task<bool> save();

    void detach() { _attached = false; }

Q_SIGNALS:
    void changed();

private:
    QString identityId() const { return QStringLiteral("identity:") + _in.accountId; }
    QString signatureId() const { return QStringLiteral("signature:") + _in.accountId; }
    void loadRevisions();

    SettingsInputs _in;
    DeviceAppearance _savedAppearance;
    DeviceAppearance _savedDeviceAppearance;
    QString _theme;
    bool _dark = false;
    bool _compact = false;
    double _backgroundStrength = kDefaultBackgroundStrength;
    QString _colorChoice;
    QString _name;
    QString _signature;
    std::map<QString, std::int64_t> _loadedRevisions;
    QString _loadedName;
    QString _loadedSignature;
    bool _signatureManaged = false;
    bool _identityManaged = false;
    bool _busy = false;
    bool _attached = true;
    std::optional<QString> _statusMessage;
};

// The save function of a device without mailbox sync: the records in one
// store transaction, refused (StateError) when a record changed since its
// expected revision or is owned by a mailbox journal.
SettingsSave plainSettingsSave(ClientStore &store);

} // namespace veltrano::ui
