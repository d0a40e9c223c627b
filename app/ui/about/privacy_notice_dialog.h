#pragma once
// The privacy notice the application ships, in a read-only page of its own:
// what a build without a privacy web page shows for its privacy link. The
// text is plain text, never interpreted as markup. Object names:
// "privacyNoticeDialog", "privacyNoticeText", "privacyNoticeClose".

class QWidget;

namespace veltrano::about {

// Opens the notice above `parent` (window-modal, deleted when closed) and
// returns at once.
void showPrivacyNotice(QWidget *parent);

} // namespace veltrano::about
