/*
 * Builds the about page, the licence list and single licence pages as plain widget trees over
 * AboutState and NoticesState. Every page comes from titledPage, whose back button calls
 * PageStack::pop, and further pages go to PageStack::push. When either function is empty, the
 * action does nothing. User actions only call into the state (query, help, diagnostics, source
 * export). Each screen rebuilds its widgets from that state in _refresh whenever the state emits
 * changed. AboutScreen creates its AboutState and disposes it when destroyed.
 */
#include "ui/about/about_screen.h"

#include "core/async/spawn.h"
#include "platform/notice_registry.h"
#include "ui/window/window_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::about {

namespace {

QLabel *text(const QString &value, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(value, parent);
    label->setWordWrap(true);
    // Plain text, so names, versions and URLs containing markup characters are shown literally
    // rather than parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    return label;
}

// A row: title and second line, the whole row one button.
QPushButton *row(const QString &title, const QString &detail, const QString &name, QWidget *parent)
{
    // With an empty detail the button is one line of title; the accessible name stays the title
    // alone and the detail becomes the description.
    auto *button = new QPushButton(detail.isEmpty() ? title : title + QLatin1Char('\n') + detail, parent);
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->setAccessibleDescription(detail);
    button->setFlat(true);
    // Flat buttons centre their text by default; this left-aligns both lines and pads the row.
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
    return button;
}

} // namespace

QWidget *titledPage(const QString &objectName, const QString &title, const PageStack &pages, QVBoxLayout **content)
{
    auto *page = new QWidget;
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(page);
    back->setObjectName(objectName + QStringLiteral("Back"));
    back->setIcon(ui::glyphIcon(ui::Glyph::back, page->palette().color(QPalette::WindowText)));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    // The pop function is copied into the slot and tested when clicked, so an empty pop makes the
    // back button inert.
    QObject::connect(back, &QToolButton::clicked, page, [pop = pages.pop] {
        if (pop)
            pop();
    });
    bar->addWidget(back);
    // Stretch 1 gives the title all width left after the back button.
    bar->addWidget(text(title, page, objectName + QStringLiteral("Title")), 1);
    column->addLayout(bar);
    *content = column;
    return page;
}

QWidget *licencePage(const QString &title, const QString &licence, const PageStack &pages)
{
    QVBoxLayout *column = nullptr;
    QWidget *page = titledPage(QStringLiteral("licencePage"), title, pages, &column);
    auto *view = new QPlainTextEdit(licence, page);
    view->setObjectName(QStringLiteral("licenceText"));
    view->setReadOnly(true);
    // Read-only, but both mouse and keyboard selection stay on so the licence can be copied.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setAccessibleName(title);
    column->addWidget(view, 1);
    return page;
}

QString frameworkNotices()
{
    // The version comes from qVersion, that is, the Qt library loaded at run time.
    QString notices = QStringLiteral("Qt %1\n\nThis program uses the Qt toolkit under the GNU Lesser General Public "
                                     "License version 3. Qt is a registered trademark of The Qt Company Ltd. See "
                                     "https://www.qt.io/licensing/ for its licences and source code.")
                          .arg(QString::fromLatin1(qVersion()));
    // Each registered notice adds a block: its packages joined with ", " (e.g. packages "a" and
    // "b" give "a, b"), a blank line, then its text.
    for (const Notice &notice : NoticeRegistry::notices())
        notices += QStringLiteral("\n\n") + notice.packages.join(QStringLiteral(", ")) + QStringLiteral("\n\n")
            + notice.text;
    return notices;
}

NoticesScreen::NoticesScreen(const AssetBundle &assets, PageStack pages, QWidget *parent)
    : QWidget(parent), _state(assets), _pages(std::move(pages))
{
    setObjectName(QStringLiteral("notices"));
    QVBoxLayout *column = nullptr;
    QWidget *page = titledPage(QStringLiteral("noticesPage"), QStringLiteral("Open-source licenses"), _pages, &column);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    auto *filter = new QLineEdit(page);
    filter->setObjectName(QStringLiteral("noticesFilter"));
    filter->setPlaceholderText(QStringLiteral("Find a library"));
    filter->setAccessibleName(QStringLiteral("Find a library"));
    filter->addAction(ui::glyphIcon(ui::Glyph::search, palette().color(QPalette::WindowText)),
                      QLineEdit::LeadingPosition);
    column->addWidget(filter);
    // On failure an error label fills the page and the list below is still created, only hidden,
    // so _refresh and the slots always have a list.
    if (_state.failed()) {
        auto *failed = text(QStringLiteral("Licenses could not be loaded."), page, QStringLiteral("noticesError"));
        failed->setAlignment(Qt::AlignCenter);
        column->addWidget(failed, 1);
    }
    _list = new QListWidget(page);
    _list->setObjectName(QStringLiteral("noticesList"));
    _list->setAccessibleName(QStringLiteral("Open-source licenses"));
    _list->setVisible(!_state.failed());
    column->addWidget(_list, 1);
    // Typing only updates the query; the list follows through the state's changed signal connected
    // next.
    connect(filter, &QLineEdit::textChanged, this, [this](const QString &value) { _state.setQuery(value); });
    connect(&_state, &NoticesState::changed, this, &NoticesScreen::_refresh);
    // Row 0 is always the framework row and row n shows visible() entry n − 1, the same order
    // _refresh adds them; e.g. activating row 3 opens the licence of visible() entry 2.
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (!_pages.push)
            return;
        const int index = _list->row(item);
        if (index == 0) {
            _pages.push(licencePage(QString::fromLatin1(NoticesState::kFrameworkRow), frameworkNotices(), _pages));
            return;
        }
        const QList<PackageNotice> shown = _state.visible();
        // Guards against a row past the current visible list, in which case nothing opens.
        if (index - 1 < shown.size()) {
            const PackageNotice &notice = shown.at(index - 1);
            _pages.push(licencePage(notice.name + QLatin1Char(' ') + notice.version, notice.license, _pages));
        }
    });
    // Forwards a single click to itemActivated, so one click opens a licence page too.
    connect(_list, &QListWidget::itemClicked, _list, &QListWidget::itemActivated);
    _refresh();
}

void NoticesScreen::_refresh()
{
    // The list is rebuilt from scratch each time; on failure it stays empty.
    _list->clear();
    if (_state.failed())
        return;
    _list->addItem(QString::fromLatin1(NoticesState::kFrameworkRow));
    for (const PackageNotice &notice : _state.visible())
        _list->addItem(notice.name + QLatin1Char('\n') + notice.version);
}

AboutScreen::AboutScreen(AboutInputs inputs, PageStack pages, QWidget *parent)
    : QWidget(parent), _owned(std::make_unique<AboutState>(std::move(inputs))), _state(*_owned),
      _pages(std::move(pages))
{
    setObjectName(QStringLiteral("about"));
    QVBoxLayout *pageColumn = nullptr;
    QWidget *page = titledPage(QStringLiteral("aboutPage"), QStringLiteral("About Veltrano"), _pages, &pageColumn);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    auto *name = text(QStringLiteral("Veltrano"), content, QStringLiteral("aboutName"));
    QFont large = name->font();
    // The program name is drawn at twice the default point size.
    large.setPointSizeF(large.pointSizeF() * 2);
    name->setFont(large);
    column->addWidget(name);
    column->addWidget(text(_state.versionLine(), content, QStringLiteral("aboutVersion")));
    column->addWidget(text(QStringLiteral("Email for Windows and Android."), content));
    auto *help = row(QStringLiteral("Help and support"), _state.helpHost(), QStringLiteral("aboutHelp"), content);
    column->addWidget(help);
    _report = row(QStringLiteral("Report a problem"), QStringLiteral("Save a diagnostic report for Support"),
                  QStringLiteral("aboutReport"), content);
    column->addWidget(_report);
    auto *sound = row(QStringLiteral("Notification sound"), AboutState::soundCredit(), QStringLiteral("aboutSound"),
                      content);
    column->addWidget(sound);
    _status = text(QString(), content, QStringLiteral("aboutStatus"));
    column->addWidget(_status);
    auto *licences = row(QStringLiteral("Open-source licenses"), QString(), QStringLiteral("aboutNotices"), content);
    column->addWidget(licences);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    QLabel *heading = text(QStringLiteral("Library source code"), content);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    column->addWidget(text(QStringLiteral("Copies of the source archives for the libraries below are included with "
                                          "this app. They are available under the Mozilla Public License 2.0."),
                           content));
    auto *sources = new QWidget(content);
    sources->setObjectName(QStringLiteral("aboutSources"));
    auto *sourceColumn = new QVBoxLayout(sources);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    // No source list (as opposed to an empty one) shows an error line instead of archive rows.
    if (!_state.sources()) {
        sourceColumn->addWidget(
            text(QStringLiteral("Source information could not be loaded."), sources, QStringLiteral("aboutSourcesError")));
    } else {
        const QColor ink = palette().color(QPalette::WindowText);
        for (const SourceArchive &entry : *_state.sources()) {
            auto *line = new QHBoxLayout;
            auto *texts = new QVBoxLayout;
            texts->addWidget(text(entry.name + QLatin1Char(' ') + entry.version, sources));
            QLabel *url = text(entry.url, sources);
            url->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(url);
            line->addLayout(texts, 1);
            auto *save = new QPushButton(ui::glyphIcon(ui::Glyph::download, ink), QString(), sources);
            // Numbered by the count of buttons so far, giving "aboutSave-0", "aboutSave-1", and so
            // on in list order.
            save->setObjectName(QStringLiteral("aboutSave-%1").arg(_saves.size()));
            save->setToolTip(QStringLiteral("Save ") + entry.name + QStringLiteral(" source"));
            save->setAccessibleName(save->toolTip());
            // The entry is copied into the slot, and the export runs as a detached task; progress
            // and its result arrive through the state's changed signal.
            connect(save, &QPushButton::clicked, this, [this, entry] { async::spawn(_state.exportSource(entry)); });
            _saves.append(save);
            line->addWidget(save);
            sourceColumn->addLayout(line);
        }
    }
    column->addWidget(sources);
    _progress = new QProgressBar(content);
    _progress->setObjectName(QStringLiteral("aboutProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator rather than a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    column->addWidget(_progress);
    column->addStretch();
    scroll->setWidget(content);
    pageColumn->addWidget(scroll, 1);

    connect(help, &QPushButton::clicked, this, [this] { _state.openHelp(); });
    connect(sound, &QPushButton::clicked, this, [this] { _state.openSoundCredit(); });
    // The screen is passed to sendDiagnostics, which can use it as the parent widget for anything
    // it shows.
    connect(_report, &QPushButton::clicked, this, [this] { async::spawn(_state.sendDiagnostics(this)); });
    connect(licences, &QPushButton::clicked, this, [this] {
        if (_pages.push)
            _pages.push(new NoticesScreen(_state.assets(), _pages));
    });
    connect(&_state, &AboutState::changed, this, &AboutScreen::_refresh);
    // One initial refresh sets the buttons, progress bar and status before any change is
    // signalled.
    _refresh();
}

// The owned state is disposed before _owned destroys it.
AboutScreen::~AboutScreen() { _state.dispose(); }

void AboutScreen::_refresh()
{
    // While busy, the report button and every save button are disabled and the progress bar shows,
    // so only one export or report runs from this screen at a time.
    const bool busy = _state.busy();
    _report->setEnabled(!busy);
    for (QPushButton *save : _saves)
        save->setEnabled(!busy);
    _progress->setVisible(busy);
    _status->setText(_state.statusMessage().value_or(QString()));
    _status->setAccessibleName(_status->text());
    // The status line is hidden when there is no message, and shown even for an empty one.
    _status->setVisible(_state.statusMessage().has_value());
}

} // namespace veltrano::about
