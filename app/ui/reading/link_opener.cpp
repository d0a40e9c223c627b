#include "ui/reading/link_opener.h"

#include "mail/content/web_link_launcher.h"
#include "ui/reading/transient_notice.h"

#include <QPointer>
#include <QWidget>

namespace veltrano::ui {

void LinkOpener::open(const QUrl &url)
{
    if (_opening)
        return;
    _opening = true;
    const QPointer<QWidget> view(&_view);
    bool opened = false;
    try {
        opened = _launcher.open(url);
    } catch (...) {
        // Whatever the platform raised, the user sees the same sentence.
        opened = false;
    }
    if (!view)
        return; // the view, and this opener with it, is gone
    _opening = false;
    if (!opened && view->isVisible())
        TransientNotice::showOver(*view, QStringLiteral("Could not open this link."));
}

} // namespace veltrano::ui
