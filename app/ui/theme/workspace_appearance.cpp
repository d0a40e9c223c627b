/*
 * Resolves the selected account to the appearance the workspace applies. The store is read under
 * the account's id, or under kNoAccountAppearanceId when no account is selected, together with the
 * theme id the account's provider suggests. workspacePalette reduces that appearance to its
 * palette.
 */
#include "ui/theme/workspace_appearance.h"

#include "data/settings/appearance_preferences.h"
#include "domain/provider_theme.h"

namespace veltrano {

std::optional<QString> workspaceSuggestedThemeId(const ClientAccount *selected)
{
    if (!selected)
        return std::nullopt;
    return suggestedProviderThemeId(selected->email(), selected->imapHost(), selected->oauthProvider());
}

DeviceAppearance workspaceAppearance(ClientStore &store, const ClientAccount *selected)
{
    // With no account, the suggestion is also empty, so only the stored appearance is read.
    const QString id = selected ? selected->id() : QString::fromUtf16(kNoAccountAppearanceId);
    return readAccountAppearance(store, id, workspaceSuggestedThemeId(selected));
}

const AppPalette &workspacePalette(ClientStore &store, const ClientAccount *selected)
{
    return appPalette(workspaceAppearance(store, selected).theme);
}

} // namespace veltrano
