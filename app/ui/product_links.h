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
    // The notification sound's credit (CC BY 4.0).
    static constexpr char soundTitle[] = "Soft Chime";
    static constexpr char soundAuthor[] = "Ardent Audio";
    static constexpr char soundSite[] = "Freesound";
    static constexpr char soundPage[] = "https://freesound.org/s/416178/";
    // Example host names shown as hints in the server fields.
    static constexpr char imapHostHint[] = "imap.example.com";
    static constexpr char smtpHostHint[] = "smtp.example.com";
};

} // namespace veltrano::ui
