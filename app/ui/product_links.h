#pragma once
// Where the screens send the user outside the program, and who they credit.
// Settings of the build, kept together so a rebranded build changes one
// place.

namespace veltrano::ui {

struct ProductLinks {
    static constexpr char helpSite[] = "https://help.veltrano.app/";
    static constexpr char privacyNotice[] = "https://veltrano.app/privacy";
    static constexpr char supportAddress[] = "support@veltrano.app";
    static constexpr char yahooAppPasswordHelp[] = "https://help.yahoo.com/kb/SLN15241.html";
    // The notification sound's credit (CC BY 4.0). Placeholders until the
    // build ships a sound: the page is the product site's own credits page.
    static constexpr char soundTitle[] = "Notification chime";
    static constexpr char soundAuthor[] = "the Veltrano team";
    static constexpr char soundSite[] = "veltrano.app";
    static constexpr char soundPage[] = "https://veltrano.app/credits";
    // Example host names shown as hints in the server fields.
    static constexpr char imapHostHint[] = "imap.example.com";
    static constexpr char smtpHostHint[] = "smtp.example.com";
};

} // namespace veltrano::ui
