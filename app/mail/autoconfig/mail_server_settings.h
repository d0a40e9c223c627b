#pragma once
// IMAP and SMTP settings found for an address (the account setup form's
// server fields).

#include <QString>

namespace veltrano::autoconfig {

struct MailServerSettings {
    QString imapHost{}; // lower case
    QString smtpHost{}; // lower case
    QString username{}; // login name for both servers
    int imapPort = 0;   // 1 to 65535
    int smtpPort = 0;   // 1 to 65535
    bool imapStartTls = false; // true: plain connection upgraded with STARTTLS; false: TLS from the first byte
    bool smtpStartTls = false;

    bool operator==(const MailServerSettings &) const = default;
};

} // namespace veltrano::autoconfig
