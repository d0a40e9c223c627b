#pragma once
// Where the screens send the user outside the program, and who they credit.
// The product's own addresses and the sound credit are settings of the build
// (service_build_settings.h), so a rebranded build changes them at configure
// time; the provider help page and the field hints are fixed.

#include "service_build_settings.h"

namespace veltrano::ui {

struct ProductLinks {
    static constexpr const char *helpSite = build::kHelpSiteUrl;
    static constexpr const char *privacyNotice = build::kPrivacyNoticeUrl;
    static constexpr const char *supportAddress = build::kSupportAddress;
    static constexpr char yahooAppPasswordHelp[] = "https://help.yahoo.com/kb/SLN15241.html";
    // The credit of the notification sound (AppAssets::notificationSoundPath,
    // the project's own chime, released under CC BY 4.0).
    static constexpr const char *soundTitle = build::kSoundTitle;
    static constexpr const char *soundAuthor = build::kSoundAuthor;
    static constexpr const char *soundSite = build::kSoundSite;
    static constexpr const char *soundPage = build::kSoundPageUrl;
    // Example host names shown as hints in the server fields.
    static constexpr char imapHostHint[] = "imap.example.com";
    static constexpr char smtpHostHint[] = "smtp.example.com";
};

} // namespace veltrano::ui
