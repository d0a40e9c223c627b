#pragma once
// The whole-message download: the message's folder selected (and its size
// checked when asked), the message fetched with BODY.PEEK[] so that it is
// not marked as seen, then parsed, its texts decoded (a text part the
// library refuses is read again leniently), its body prepared and its item
// built with every attachment within the item limits. The parse and
// everything after it run on workers: an 18 MB message of deep nesting
// takes seconds to parse.
//
// Stages: "raw_select", "raw_size", "raw_fetch", "raw_decode_plain",
// "raw_decode_html", "raw_prepare", "raw_item".
//
// Events (with the account's IMAP host): "imap_read_text_decode_failure"
// per lenient reading ("plain_recovered", "plain_unavailable",
// "html_recovered", "html_unavailable"), and
// "imap_read_alternate_text_recovered" when a lenient reading was needed
// and some text was found.
//
// Failures: those of download_steps.h; a message answer that is not exactly
// one message with the UID or carries no content is "This message is no
// longer in this folder."; bytes that are not a message are a FormatError;
// no text at all after a lenient reading was needed is ImapFormatFailure;
// the body preparation's failure passes on.

#include "mail/gateway/download_steps.h"

namespace veltrano::gateway {

QCoro::Task<MailItem> downloadWholeMessage(imap::ImapSession &session, MessageDownload download, QString host);

} // namespace veltrano::gateway
