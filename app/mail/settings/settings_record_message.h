#pragma once
// The message forms of one sealed settings record (an envelope text of at
// most 8,192 characters) in the user's mailbox.
//
// IMAP, in the folder "Veltrano Test" (kVeltranoInternalFolderPath of
// mailbox_roles.h; CR LF line ends, no Date and no Message-ID, stored with
// \Seen):
//   From: Veltrano Test <kSettingsTestSender>
//   Subject: Veltrano encrypted experiment
//   X-Veltrano-Experiment: <group>
//   MIME-Version: 1.0
//   Content-Type: text/plain; charset=utf-8
//   Content-Transfer-Encoding: base64
//
//   <base64 of the UTF-8 envelope in lines of 76 characters>
//
// Microsoft Graph, in the hidden folder "Veltrano encrypted settings v1":
//   From: <mailbox address>
//   To: <mailbox address>
//   Subject: Veltrano encrypted settings record
//   X-Veltrano-Experiment: <group>
//   X-Veltrano-Settings-SHA256: <lower-case hex SHA-256 of the UTF-8 record>
//   MIME-Version: 1.0
//   Content-Type: text/plain; charset=us-ascii
//
//   <base64 lines as above; no transfer encoding: the reader decodes them>
//
// Both end with CR LF after the last base64 line. Messages read back are
// outside input: anyone with access to the mailbox can put one there.

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano::settings {

inline constexpr char16_t kGraphSettingsFolderName[] = u"Veltrano encrypted settings v1";
inline constexpr char kExperimentHeader[] = "X-Veltrano-Experiment";
inline constexpr char kGraphRecordSubject[] = "Veltrano encrypted settings record";
// The From address of the IMAP records: the reserved ".invalid" domain
// (RFC 2606) so that nothing can ever be sent to it.
inline constexpr char kSettingsTestSender[] = "settings@veltrano.invalid";

inline constexpr qsizetype kMaxRecordChars = 8192;
inline constexpr qint64 kMaxImapRecordMessageBytes = 16384;

// 32 lower-case hexadecimal digits.
bool isSettingsGroup(const QString &group);

// Standard base64 with "=" fill, in lines of 76 characters, each followed by
// CR LF.
QByteArray base64Lines(const QByteArray &bytes);

// The IMAP record message; the caller has checked group and text.
QByteArray imapSettingsRecordMessage(const QString &group, const QString &text);

// The first "X-Veltrano-Experiment" header of an IMAP record message,
// trimmed; nothing when the message has none or cannot be read.
std::optional<QString> imapSettingsRecordGroup(const QByteArray &raw);

// The record text of an IMAP record message: its text/plain part, or the
// body of a single-part message, decoded by its transfer encoding and
// charset, then trimmed. Nothing when the message has no such text or it is
// longer than 8,192 characters before trimming.
std::optional<QString> imapSettingsRecordText(const QByteArray &raw);

// The Graph record message; the caller has checked address, group and
// record.
QString graphSettingsRecordMessage(const QString &email, const QString &group, const QString &record);

// The record of a Graph record message of `group`, proved against its
// SHA-256 header; nothing for a message without the experiment header or of
// another group. GraphMailException "invalid_settings_marker" for a repeated
// or malformed experiment header, "invalid_settings_record" for a malformed
// message of the group, "settings_record_changed" when the digest differs.
std::optional<QString> decodeGraphSettingsRecord(const QByteArray &bytes, const QString &group);

} // namespace veltrano::settings
