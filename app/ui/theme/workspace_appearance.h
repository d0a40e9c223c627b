#pragma once
// The appearance the workspace applies for its selected account: the
// account's stored appearance, or, for an account without one, the theme its
// provider suggests. Without a selected account the appearance of the id
// "demo" applies.

#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "domain/device_appearance.h"
#include "ui/theme/app_palette.h"

#include <QString>

#include <optional>

namespace veltrano {

inline constexpr char16_t kNoAccountAppearanceId[] = u"demo";

// The provider's theme of the selected account, or nothing (also without an
// account).
std::optional<QString> workspaceSuggestedThemeId(const ClientAccount *selected);

DeviceAppearance workspaceAppearance(ClientStore &store, const ClientAccount *selected);

// The palette the sidebar and the account picker take their colours from.
const AppPalette &workspacePalette(ClientStore &store, const ClientAccount *selected);

} // namespace veltrano
