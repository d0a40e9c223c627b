#pragma once
// The about page, the open-source licence list, one licence, and the
// framework and platform notices (Qt's licence and every notice registered
// with the program, the font's among them). Pages open further pages through
// `push` and leave through their back button (`back`).
// Object names: "about", "aboutVersion", "aboutHelp", "aboutReport",
// "aboutSound", "aboutStatus", "aboutNotices", "aboutSources",
// "aboutSourcesError", "aboutSave-<index>", "aboutProgress"; "notices",
// "noticesFilter", "noticesList", "noticesError"; "licencePage",
// "licenceText"; each page's back button "<page>Back".

#include "ui/about/about_state.h"
#include "ui/about/notices_state.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace veltrano::about {

struct PageStack {
    std::function<void(QWidget *page)> push;
    std::function<void()> pop;
};

// A page with a back button and a title; `content` below it.
QWidget *titledPage(const QString &objectName, const QString &title, const PageStack &pages,
                    QVBoxLayout **content);

// One licence text, selectable, in a scrolling view.
QWidget *licencePage(const QString &title, const QString &text, const PageStack &pages);

// Qt's licence and the notices registered with the program.
QString frameworkNotices();

class NoticesScreen : public QWidget {
    Q_OBJECT
public:
    NoticesScreen(const AssetBundle &assets, PageStack pages, QWidget *parent = nullptr);

    NoticesState &state() { return _state; }

private:
    void _refresh();

    NoticesState _state;
    PageStack _pages;
    QListWidget *_list = nullptr;
};

class AboutScreen : public QWidget {
    Q_OBJECT
public:
    // The screen owns its state.
    AboutScreen(AboutInputs inputs, PageStack pages, QWidget *parent = nullptr);
    ~AboutScreen() override;

    AboutState &state() { return _state; }

private:
    void _refresh();

    std::unique_ptr<AboutState> _owned;
    AboutState &_state;
    PageStack _pages;
    QPushButton *_report = nullptr;
    QLabel *_status = nullptr;
    QList<QPushButton *> _saves;
    QProgressBar *_progress = nullptr;
};

} // namespace veltrano::about
