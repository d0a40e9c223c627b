/*
 * Shows either an empty placeholder or the open message, switching between the two pages of a
 * stacked layout. Each refresh tears down every widget listed in _built. It then rebuilds the
 * action bar, the optional conversation strip, the header, the body status, the attachment list,
 * the Reply button and the stretch from the current window state. Only the MessageText body is
 * kept across refreshes and given the new message. Bars go above the scroll area in the message
 * page; the rest goes into the scrolling column. Clicks start the state's asynchronous actions
 * through async::spawn, and a resize across kWideBarFrom rebuilds so the action bar can switch
 * between its wide and narrow forms.
 */
#include "ui/window/reading_pane.h"

#include "core/async/spawn.h"
#include "domain/mail_labels.h"
#include "ui/outside_text.h"
#include "ui/reading/message_details.h"
#include "ui/reading/message_text.h"
#include "ui/theme/application_theme.h"
#include "ui/window/empty_placeholder.h"
#include "ui/window/window_icons.h"
#include "ui/workspace/mail_window_state.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {

namespace {

// Returns a plain horizontal rule, used under the action bar and under the header.
QFrame *line(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

// Treats the system's short time format as 24-hour when it has no AM/PM marker in either case:
// "h:mm AP" gives false, "HH:mm" gives true.
bool uses24HourTime()
{
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    return !format.contains(QLatin1String("AP"), Qt::CaseInsensitive);
}

} // namespace

ReadingPane::ReadingPane(MailWindowState &state, const WindowDoors &doors, const content::WebLinkLauncher &launcher,
                         PictureFetcher &fetcher, QWidget *parent)
    : QWidget(parent), _state(state), _doors(doors), _launcher(launcher), _fetcher(fetcher),
      _pages(new QStackedLayout(this)), _empty(new EmptyPlaceholder(this)), _message(new QWidget(this)),
      _messageLayout(new QVBoxLayout(_message)), _scroll(new QScrollArea(_message))
{
    // Page order is fixed here, placeholder first and message page second. The message page's
    // layout starts with only the scroll area, and refresh inserts its bars in front of it.
    setObjectName(QStringLiteral("readingPane"));
    _pages->addWidget(_empty);
    _pages->addWidget(_message);
    _messageLayout->setContentsMargins(0, 0, 0, 0);
    _messageLayout->setSpacing(0);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget has no parent until setWidget hands it to the scroll area; _column is
    // where refresh appends the scrolling part.
    auto *content = new QWidget;
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(24, 16, 24, 24);
    _column->setSpacing(10);
    _scroll->setWidget(content);
    _messageLayout->addWidget(_scroll, 1);
}

QString ReadingPane::dateText(const QDateTime &date, bool twentyFourHour)
{
    // An invalid date gives an empty string. A fixed US English locale keeps day names, month
    // names and the AM/PM text in English whatever the system locale. The time is made local
    // first, so 15:07 UTC seen from UTC+1 reads "4:07 PM" or "16:07".
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(local.date(), QStringLiteral("dddd, MMMM d, yyyy")) + QStringLiteral(" at ") +
           english.toString(local.time(), twentyFourHour ? QStringLiteral("HH:mm") : QStringLiteral("h:mm AP"));
}

void ReadingPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses kWideBarFrom with a message open: 420 to 390 px
    // rebuilds, 450 to 420 does not. The last compact flag is reused because a resize alone does
    // not say it.
    const bool wide = event->size().width() >= kWideBarFrom;
    if (wide != _wideBar && _state.workspace().workspaceReading().openedMessage())
        refresh(_compact);
}

void ReadingPane::refresh(bool compact)
{
    _compact = compact;
    // Taken from the current width so resizeEvent compares later sizes against the bar that was
    // actually built.
    _wideBar = width() >= kWideBarFrom;
    // Over a palette's picture an open message is one solid page, its bars
    // included: a see-through bar above the opaque text would show a strip
    // of the picture.
    _message->setBackgroundRole(_scroll->viewport()->backgroundRole());
    _message->setAutoFillBackground(applicationTheme().palette.backgroundImage.has_value());
    WorkspaceState &w = _state.workspace();
    for (QWidget *old : std::as_const(_built)) {
        // A click on one of its buttons may be what redraws: delete later.
        old->hide();
        // Reparenting to null takes the widget out of its layout at once, so the new widgets below
        // are not placed among stale ones.
        old->setParent(nullptr);
        old->deleteLater();
    }
    _built.clear();
    // With nothing open, the placeholder is shown and the kept body view, if any, is left for the
    // next message.
    if (!w.workspaceReading().openedMessage()) {
        _empty->show(Glyph::markRead, QStringLiteral("Your inbox, in focus"),
                     QStringLiteral("Choose a message to read it here."), palette().color(QPalette::Mid),
                     palette().color(QPalette::PlaceholderText));
        _pages->setCurrentWidget(_empty);
        return;
    }
    // Copied because the button lambdas below capture the item by value and outlive this call.
    const MailItem item = *w.workspaceReading().openedMessage();
    _pages->setCurrentWidget(_message);

    QWidget *bar = actionBar(item, _wideBar);
    // Indexes 0 to 2 put bar, rule and strip above the scroll area, which stays last since the
    // previous bars were removed above.
    _messageLayout->insertWidget(0, bar);
    _built << bar;
    QFrame *rule = line(_message);
    _messageLayout->insertWidget(1, rule);
    _built << rule;
    // position holds a 1-based place and a count: at 1 of 3 Previous is disabled and Next enabled,
    // and at 3 of 3 the reverse.
    if (const auto position = _state.messageReader().conversationPosition()) {
        auto *strip = new QWidget(_message);
        strip->setObjectName(QStringLiteral("conversationStrip"));
        auto *row = new QHBoxLayout(strip);
        auto *icon = new QLabel(strip);
        icon->setPixmap(paletteGlyphIcon(Glyph::forum).pixmap(18, 18));
        row->addWidget(icon);
        row->addWidget(plainLabel(
            QStringLiteral("Conversation \u00b7 %1 of %2").arg(position->first).arg(position->second), strip,
            QStringLiteral("conversationText")), 1);
        // step captures the surrounding locals by reference and runs only inside this block; each
        // click lambda keeps just this and its delta.
        const auto step = [&](Glyph glyph, const QString &tip, int delta, bool enabled) {
            auto *button = new QToolButton(strip);
            button->setIcon(paletteGlyphIcon(glyph));
            button->setToolTip(tip);
            button->setAccessibleName(tip);
            button->setAutoRaise(true);
            button->setEnabled(enabled && !w.busy());
            connect(button, &QToolButton::clicked, this,
                    [this, delta] { async::spawn(_state.messageReader().openInConversation(delta)); });
            row->addWidget(button);
        };
        step(Glyph::previous, QStringLiteral("Previous message in conversation"), -1, position->first > 1);
        step(Glyph::next, QStringLiteral("Next message in conversation"), 1, position->first < position->second);
        _messageLayout->insertWidget(2, strip);
        _built << strip;
    }

    // The scrolling column: header, body, attachments, Reply.
    if (_body)
        _column->removeWidget(_body);
    // The kept body was taken out above and is added again after the new header, so the column
    // reads: header, body or status, attachments, note, Reply, stretch.
    QWidget *head = header(item, compact);
    _column->addWidget(head);
    _built << head;
    // The body is shown once it has loaded, or when plain or formatted text is already present;
    // otherwise a status panel stands in.
    const bool showBody = item.bodyLoaded() || !item.body().isEmpty() || item.formattedBody();
    if (showBody) {
        // Created once and parented to the scroll content, so it is not in _built, survives the
        // cleanup and is reused by later refreshes.
        if (!_body) {
            _body = new MessageText(item.body(), item.formattedBody(), item.attachments(), MessageTextStyle{}, _launcher,
                                    _fetcher, _scroll->widget());
            _body->setObjectName(QStringLiteral("message-body"));
        } else {
            _body->setMessage(item.body(), item.formattedBody(), item.attachments());
        }
        _column->addWidget(_body);
        _body->show();
    } else {
        // The kept body is hidden while the status panel takes its place.
        if (_body)
            _body->hide();
        auto *status = new QWidget(_scroll->widget());
        status->setObjectName(QStringLiteral("readerBodyStatus"));
        auto *column = new QVBoxLayout(status);
        if (w.busy()) {
            auto *progress = new QProgressBar(status);
            // A 0 to 0 range makes the progress bar indeterminate while the message opens.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setMaximumHeight(4);
            column->addWidget(progress);
            column->addWidget(plainLabel(QStringLiteral("Opening message\u2026"), status, QStringLiteral("bodyStatusText")));
        } else {
            auto *icon = new QLabel(status);
            icon->setPixmap(paletteGlyphIcon(Glyph::cloudOff).pixmap(32, 32));
            column->addWidget(icon, 0, Qt::AlignHCenter);
            auto *text = plainLabel(
                _state.messageReader().failure().value_or(QStringLiteral("This message has not downloaded yet.")),
                status, QStringLiteral("bodyStatusText"));
            text->setWordWrap(true);
            text->setAlignment(Qt::AlignCenter);
            column->addWidget(text);
            auto *retry = new QPushButton(paletteGlyphIcon(Glyph::refresh), QStringLiteral("Try again"), status);
            retry->setObjectName(QStringLiteral("readerTryAgain"));
            connect(retry, &QPushButton::clicked, this,
                    [this, item] { async::spawn(_state.messageReader().openMessage(item)); });
            column->addWidget(retry, 0, Qt::AlignHCenter);
        }
        _column->addWidget(status);
        _built << status;
    }
    if (QWidget *list = attachments(item)) {
        _column->addWidget(list);
        _built << list;
    }
    if (item.attachmentsTruncated()) {
        QLabel *more = plainLabel(QStringLiteral("More attachments are available in webmail."), _scroll->widget(),
                                  QStringLiteral("attachmentsTruncated"));
        _column->addWidget(more);
        _built << more;
    }
    auto *reply = new QPushButton(paletteGlyphIcon(Glyph::reply), QStringLiteral("Reply"), _scroll->widget());
    reply->setObjectName(QStringLiteral("readerReplyButton"));
    // Reply needs an idle workspace and a compose door. The click checks the door again before
    // calling it.
    reply->setEnabled(!w.busy() && bool(_doors.compose));
    connect(reply, &QPushButton::clicked, this, [this, item] {
        if (_doors.compose)
            _doors.compose({.reply = item});
    });
    _column->addWidget(reply, 0, Qt::AlignLeft);
    _built << reply;
    auto *stretch = new QWidget(_scroll->widget());
    // The expanding stretch takes spare height so a short message stays at the top of the pane.
    stretch->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _column->addWidget(stretch, 1);
    _built << stretch;
    // Shown explicitly: a layout shows a new child only later, from the
    // event loop, and not at all when the pane was hidden in between, as
    // while the window crosses from the wide to the narrow layout.
    for (QWidget *built : std::as_const(_built))
        built->show();
}

// Builds one message's button row. wide chooses between inline Move and Archive buttons and a More
// menu holding them.
QWidget *ReadingPane::actionBar(const MailItem &item, bool wide)
{
    WorkspaceState &w = _state.workspace();
    const bool busy = w.busy();
    auto *bar = new QWidget(_message);
    bar->setObjectName(QStringLiteral("readerActionBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    const auto button = [&](const QString &name, Glyph glyph, const QString &tip, bool enabled,
                            std::function<void()> act) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(paletteGlyphIcon(glyph));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        // Enabled only when asked, when the workspace is idle and when there is an action. An
        // empty action, such as compose without a compose door, leaves the button disabled and
        // unconnected.
        b->setEnabled(enabled && !busy && bool(act));
        if (act)
            connect(b, &QToolButton::clicked, this, std::move(act));
        row->addWidget(b);
        return b;
    };
    // Returns an empty function when no compose door exists, which disables Reply, Reply all and
    // Forward.
    const auto compose = [this](ComposeRequest request) -> std::function<void()> {
        if (!_doors.compose)
            return {};
        return [this, request] { _doors.compose(request); };
    };
    button(QStringLiteral("replyButton"), Glyph::reply, QStringLiteral("Reply"), true, compose({.reply = item}));
    button(QStringLiteral("replyAllButton"), Glyph::replyAll, QStringLiteral("Reply all"), true,
           compose({.reply = item, .replyAll = true}));
    button(QStringLiteral("forwardButton"), Glyph::forward, QStringLiteral("Forward"), true,
           compose({.reply = item, .forward = true}));
    button(QStringLiteral("readButton"), item.read() ? Glyph::markUnread : Glyph::markRead,
           item.read() ? QStringLiteral("Mark unread") : QStringLiteral("Mark read"), true,
           [this, item] { async::spawn(_state.messageActions().flag(item, !item.read(), std::nullopt)); });

    // Archive and trash are found by role among the mailbox's folders; either may be absent.
    const std::optional<MailFolder> archive = firstWithRole(w.mailboxView().folders(), QStringLiteral("archive"));
    const std::optional<MailFolder> trash = firstWithRole(w.mailboxView().folders(), QStringLiteral("trash"));
    // A nullopt target calls move without naming a folder here, as Move to folder does; a path
    // moves straight there.
    const auto moveTo = [this, item](std::optional<QString> target) {
        return [this, item, target] { async::spawn(_state.messageActions().move(item, target)); };
    };
    const auto addDelete = [&] {
        // With no trash folder there is no delete button at all.
        if (!trash)
            return;
        // An item already in trash is deleted permanently; from anywhere else it is moved to
        // trash.
        const bool inTrash = item.folder() == trash->path();
        button(QStringLiteral("deleteButton"), inTrash ? Glyph::deleteForever : Glyph::trash,
               inTrash ? QStringLiteral("Delete permanently") : QStringLiteral("Move to Trash"), true,
               inTrash ? std::function<void()>(
                             [this, item] { async::spawn(_state.messageActions().deletePermanently(item)); })
                       : std::function<void()>(moveTo(trash->path())));
    };
    if (wide) {
        button(QStringLiteral("moveButton"), Glyph::move, QStringLiteral("Move to folder"), true, moveTo(std::nullopt));
        if (archive)
            button(QStringLiteral("archiveButton"), Glyph::archive, QStringLiteral("Archive"),
                   item.folder() != archive->path(), moveTo(archive->path()));
        addDelete();
    } else {
        // In the narrow bar Delete stays on the row and Move and Archive go into the More menu.
        addDelete();
        auto *more = button(QStringLiteral("moreActionsButton"), Glyph::more, QStringLiteral("More message actions"),
                            true, [] {});
        more->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(more);
        connect(menu->addAction(QStringLiteral("Move to folder")), &QAction::triggered, this, moveTo(std::nullopt));
        if (archive) {
            QAction *archiving = menu->addAction(QStringLiteral("Archive"));
            archiving->setEnabled(item.folder() != archive->path());
            connect(archiving, &QAction::triggered, this, moveTo(archive->path()));
        }
        more->setMenu(menu);
    }
    row->addStretch();
    return bar;
}

QWidget *ReadingPane::header(const MailItem &item, bool compact)
{
    auto *head = new QWidget(_scroll->widget());
    auto *column = new QVBoxLayout(head);
    column->setContentsMargins(0, 0, 0, 0);
    // Compact windows leave the subject out of the header.
    if (!compact) {
        // The label lays out a bounded subject; the details panel below
        // holds it whole.
        QLabel *subject = plainLabel(mailSubjectLabel(item.subject()).left(2000), head, QStringLiteral("readerSubject"));
        subject->setWordWrap(true);
        subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = subject->font();
        font.setPointSizeF(font.pointSizeF() * 1.5);
        font.setWeight(QFont::DemiBold);
        subject->setFont(font);
        column->addWidget(subject);
    }
    auto *sender = new QWidget(head);
    sender->setObjectName(QStringLiteral("readerSender"));
    auto *row = new QHBoxLayout(sender);
    row->setContentsMargins(0, 0, 0, 0);
    const QString from = item.from().trimmed();
    // The avatar shows the first character of the trimmed sender, upper-cased, or ? when empty: "
    // alice" gives "A".
    auto *avatar = plainLabel(from.isEmpty() ? QStringLiteral("?") : QString(from.at(0)).toUpper(), sender,
                              QStringLiteral("readerAvatar"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    const ColorScheme &scheme = applicationTheme().scheme;
    // A 20 px radius on the 40 px square makes the avatar round; its colours come from the theme's
    // primary container pair.
    avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 20px; font-weight: 600;")
                              .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name()));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    // Name and address are each cut to 500 characters.
    QLabel *name = plainLabel(item.from().left(500), sender, QStringLiteral("readerName"));
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    lines->addWidget(name);
    lines->addWidget(plainLabel(item.email().left(500), sender, QStringLiteral("readerEmail")));
    lines->addWidget(plainLabel(dateText(item.date(), uses24HourTime()), sender, QStringLiteral("readerDate")));
    // All three widgets in lines are labels, so each becomes selectable by mouse.
    for (int i = 0; i < lines->count(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(lines->itemAt(i)->widget()))
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    row->addLayout(lines, 1);
    column->addWidget(sender);
    column->addWidget(new MessageDetails(item, head));
    column->addWidget(line(head));
    return head;
}

QWidget *ReadingPane::attachments(const MailItem &item)
{
    const QList<MailAttachment> &all = item.attachments();
    int shown = 0;
    // Only non-inline attachments count: 3 attachments with 1 inline give "Attachments (2)", and 0
    // returns null so refresh adds no box.
    for (const MailAttachment &a : all)
        shown += a.isInline() ? 0 : 1;
    if (shown == 0)
        return nullptr;
    const bool busy = _state.workspace().busy();
    auto *box = new QWidget(_scroll->widget());
    box->setObjectName(QStringLiteral("attachments"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    QLabel *title = plainLabel(QStringLiteral("Attachments (%1)").arg(shown), box, QStringLiteral("attachmentsTitle"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    // index walks the full list, inline ones included, so saveAttachment receives the position in
    // item.attachments() rather than in the shown rows.
    for (int index = 0; index < all.size(); ++index) {
        const MailAttachment &a = all[index];
        if (a.isInline())
            continue;
        auto *row = new QWidget(box);
        row->setObjectName(QStringLiteral("attachmentRow"));
        auto *layout = new QHBoxLayout(row);
        auto *icon = new QLabel(row);
        icon->setPixmap(paletteGlyphIcon(Glyph::attachment).pixmap(20, 20));
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        QLabel *name = plainLabel(withoutDirectionControls(a.name().left(500)), row, QStringLiteral("attachmentName"));
        name->setWordWrap(true);
        // The name wraps but is held to two lines of text.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2);
        texts->addWidget(name);
        // Without downloaded bytes and over kAttachmentLimit, the attachment counts as too large
        // and its Save button is disabled.
        const bool tooLarge = !a.bytes() && a.size() > MailWindowState::kAttachmentLimit;
        // Downloaded attachments show their size in bytes; the others show either the limit text
        // or the download hint.
        const QString state = a.bytes()   ? QStringLiteral("%1 bytes").arg(a.size())
                              : tooLarge ? QStringLiteral("Over the current 10 MB attachment limit")
                                         : QStringLiteral("Tap to download when online");
        texts->addWidget(plainLabel(state, row, QStringLiteral("attachmentState")));
        layout->addLayout(texts, 1);
        auto *save = new QToolButton(row);
        save->setObjectName(QStringLiteral("saveAttachmentButton"));
        save->setIcon(paletteGlyphIcon(Glyph::download));
        // The Save label uses the name cut to 200 characters, with direction controls removed and
        // isolated, for tooltip and accessible name alike.
        const QString saveName = QStringLiteral("Save ") + isolatedText(withoutDirectionControls(a.name().left(200)));
        save->setToolTip(outsideToolTip(saveName));
        save->setAccessibleName(saveName);
        save->setAutoRaise(true);
        save->setEnabled(!busy && !tooLarge);
        connect(save, &QToolButton::clicked, this,
                [this, item, index] { async::spawn(_state.messageReader().saveAttachment(item, index)); });
        layout->addWidget(save);
        column->addWidget(row);
    }
    return box;
}

} // namespace veltrano::ui
