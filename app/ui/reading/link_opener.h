#pragma once
// Opening a link tapped in a reading view, shared by the linked text and the
// formatted view. One link at a time: a tap while another is being opened is
// ignored. A refused link, a false answer or an error from the platform all
// show "Could not open this link." for four seconds while the view is shown.
//
// The opener belongs to its view (a member of it); the view may go away while
// the platform is busy, and the opener then touches nothing afterwards.

#include <QUrl>

class QWidget;

namespace veltrano::content {
class WebLinkLauncher;
}

namespace veltrano::ui {

class LinkOpener {
public:
    LinkOpener(const content::WebLinkLauncher &launcher, QWidget &view) : _launcher(launcher), _view(view) {}

    void open(const QUrl &url);
    bool opening() const { return _opening; }

private:
    const content::WebLinkLauncher &_launcher;
    QWidget &_view;
    bool _opening = false;
};

} // namespace veltrano::ui
