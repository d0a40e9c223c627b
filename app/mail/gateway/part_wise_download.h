#pragma once
// The part-wise download: instead of the whole message, its body structure
// (or the one a header listing remembered), the attachment list taken from
// it without contents, one readable text part, and the inline pictures its
// HTML refers to within their budgets (body_structure_plan.h). The result
// is the list item completed with its body, formatted body, attachment
// list and flags; sender, recipients, subject, date and reply context stay
// as listed. Attachment contents other than those pictures come later,
// from the whole-message download of an attachment download.
//
// Commands: at most one SELECT, one structure fetch, one text fetch and one
// picture fetch, every content fetch with BODY.PEEK so that nothing is
// marked as seen. Text decoding and body preparation run on workers.
//
// Stages: "part_select", "part_structure", "part_attachments",
// "part_text_fetch", "part_text_decode", "part_inline_images",
// "part_prepare", "part_item".
//
// Failures (besides those of download_steps.h), not transient unless said:
//   structure answer missing, for another UID or without structure, or a
//   text answer that is not one message with the UID:
//                       "This message is no longer in this folder."
//   single-part text fetch failed: "This message text could not be downloaded."
//   single-part text undecodable: ImapFormatFailure (transient)
//   a multipart's readable part undecodable: its FormatError
//   readable part without a section number: "This message body could not be downloaded."
//   body preparation failed: "This message could not be prepared for display."
// The picture step never fails: any trouble leaves the pictures without bytes.

#include "mail/gateway/download_steps.h"
#include "mail/gateway/message_metadata.h"

namespace veltrano::gateway {

// With `download.checkSize`, the structure and size remembered under
// `metadataKey` are used when there are both, else the structure fetch asks
// for the size too.
QCoro::Task<MailItem> downloadTextParts(imap::ImapSession &session, MessageDownload download,
                                        const MessageMetadataCache &metadata, QString metadataKey);

} // namespace veltrano::gateway
