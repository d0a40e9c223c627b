/*
 * Builds the composer's widgets from a ComposerState, sends each field edit and button press to
 * that state, and redraws from it. The constructor lays out a title bar, a scrolling form and,
 * under the form, a progress bar and a status line. It then connects widget signals to the state's
 * setters and to its coroutines, which are started through async::spawn. Last, it subscribes
 * _refresh to the state's changed signal and calls it once. _refresh reads the state's flags to
 * set what is visible and enabled, rebuilds the attachment rows, and writes the four line edits
 * back only when their text differs.
 */
#include "ui/composer/composer_screen.h"

#include "core/async/spawn.h"
#include "ui/outside_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::composer {
namespace {

// Rounds up to whole kilobytes: 0 bytes gives "0 KB", 1 and 1024 bytes give "1 KB", and 1025 bytes
// give "2 KB".
QString sizeText(std::int64_t bytes) { return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB"); }

// The button is parented to the given widget, so Qt deletes it together with that parent; the
// object name is the only other setting it gets.
QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

// Every field starts from the state's values here; afterwards only _refresh writes to them.
ComposerScreen::ComposerScreen(ComposerState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("composer"));
    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    // The title and the "From" line are set once from the state; _refresh does not update either
    // of them.
    _title = ui::plainLabel(_state.title(), this, QStringLiteral("composerTitle"));
    _delete = new QToolButton(this);
    _delete->setObjectName(QStringLiteral("composerDelete"));
    _delete->setText(QStringLiteral("Delete draft"));
    _delete->setToolTip(QStringLiteral("Delete draft"));
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("composerClose"));
    _close->setText(QStringLiteral("Close composer"));
    _close->setToolTip(QStringLiteral("Close composer"));
    bar->addWidget(_title, 1);
    bar->addWidget(_delete);
    bar->addWidget(_close);
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    // With a resizable scroll area the content follows the viewport's width, and the body gets the
    // spare height through its stretch factor of 1 in the column.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->addWidget(ui::plainLabel(QStringLiteral("From: ") + _state.inputs().account.email(), content));
    // Shown only for forwards; _refresh sets its visibility from inputs().forward.
    _forwardNote = new QLabel(
        QStringLiteral("Forwards the displayed text and available original files. You can remove files below."), content);
    _forwardNote->setWordWrap(true);
    column->addWidget(_forwardNote);
    _forwardError = ui::plainLabel(QString(), content, QStringLiteral("composerForwardError"));
    _forwardError->setWordWrap(true);
    column->addWidget(_forwardError);
    auto *forwardRow = new QHBoxLayout;
    // This row appears only while the state holds a forward-files error; _refresh shows and hides
    // it.
    _retryForward = button(QStringLiteral("Retry original files"), QStringLiteral("composerRetryForward"), content);
    _continueForward =
        button(QStringLiteral("Continue without original files"), QStringLiteral("composerContinueForward"), content);
    forwardRow->addWidget(_retryForward);
    forwardRow->addWidget(_continueForward);
    column->addLayout(forwardRow);

    auto *actions = new QHBoxLayout;
    _send = button(QStringLiteral("Send"), QStringLiteral("composerSend"), content);
    _saveDraft = button(QStringLiteral("Save draft"), QStringLiteral("composerSaveDraft"), content);
    _attach = button(QStringLiteral("Attach file"), QStringLiteral("composerAttach"), content);
    actions->addWidget(_send);
    actions->addWidget(_saveDraft);
    actions->addWidget(_attach);
    _retryDownload = button(QStringLiteral("Retry attachments"), QStringLiteral("composerRetryDownload"), content);
    actions->addWidget(_retryDownload);
    actions->addStretch();
    column->addLayout(actions);

    // Holds one row per attachment; _rebuildFiles empties and refills its layout on every refresh.
    _filesBox = new QWidget(content);
    _filesLayout = new QVBoxLayout(_filesBox);
    _filesLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_filesBox);
    // Visible only while the state reports a draft conflict.
    _saveCopy = button(QStringLiteral("Save as new draft"), QStringLiteral("composerSaveCopy"), content);
    column->addWidget(_saveCopy);
    column->addWidget(new QLabel(QStringLiteral("To"), content));
    _to = new QLineEdit(_state.to(), content);
    _to->setObjectName(QStringLiteral("composerTo"));
    // This hint only shapes on-screen keyboards; it does not restrict what can be typed or pasted.
    _to->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(_to);
    column->addWidget(new QLabel(QStringLiteral("Separate email addresses with commas"), content));
    // Once the state's showCopies is true, this button is hidden and the Cc and Bcc labels and
    // fields are shown in its place.
    _copies = button(QStringLiteral("Cc / Bcc"), QStringLiteral("composerCopies"), content);
    column->addWidget(_copies);
    _ccLabel = new QLabel(QStringLiteral("Cc"), content);
    column->addWidget(_ccLabel);
    _cc = new QLineEdit(_state.cc(), content);
    _cc->setObjectName(QStringLiteral("composerCc"));
    _cc->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(_cc);
    _bccLabel = new QLabel(QStringLiteral("Bcc — Hidden from other recipients"), content);
    column->addWidget(_bccLabel);
    _bcc = new QLineEdit(_state.bcc(), content);
    _bcc->setObjectName(QStringLiteral("composerBcc"));
    _bcc->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(_bcc);
    column->addWidget(new QLabel(QStringLiteral("Subject"), content));
    _subject = new QLineEdit(_state.subject(), content);
    _subject->setObjectName(QStringLiteral("composerSubject"));
    column->addWidget(_subject);
    _body = new QPlainTextEdit(content);
    _body->setObjectName(QStringLiteral("composerBody"));
    _body->setPlaceholderText(QStringLiteral("Write your message..."));
    _body->setPlainText(_state.body());
    // Sized to ten lines of the body's current font, however tall the window is.
    _body->setMinimumHeight(_body->fontMetrics().lineSpacing() * 10);
    // The caret starts above the signature and the quote.
    _body->moveCursor(QTextCursor::Start);
    column->addWidget(_body, 1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // The progress and the status line stand under the form, not in it: an
    // autosave's line appears while the person types, and above the fields
    // it would push them from under the pointer.
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("composerProgress"));
    // A range of 0 to 0 makes the bar show an indeterminate busy animation; it is visible only
    // while the state is busy.
    _progress->setRange(0, 0);
    outer->addWidget(_progress);
    _status = ui::plainLabel(QString(), this, QStringLiteral("composerStatus"));
    _status->setWordWrap(true);
    _status->setAccessibleName(QStringLiteral("Status"));
    outer->addWidget(_status);

    // textEdited fires only on user edits, not on setText, so the values _refresh writes back
    // through _setText do not come back into the state as new edits.
    connect(_to, &QLineEdit::textEdited, &_state, &ComposerState::setTo);
    connect(_cc, &QLineEdit::textEdited, &_state, &ComposerState::setCc);
    connect(_bcc, &QLineEdit::textEdited, &_state, &ComposerState::setBcc);
    connect(_subject, &QLineEdit::textEdited, &_state, &ComposerState::setSubject);
    // QPlainTextEdit has no signal for user edits alone. Connecting after setPlainText keeps the
    // initial text from reaching setBody, and _refresh never writes the body back, so this
    // connection cannot loop.
    connect(_body, &QPlainTextEdit::textChanged, this, [this] { _state.setBody(_body->toPlainText()); });
    connect(_copies, &QPushButton::clicked, &_state, &ComposerState::revealCopies);
    connect(_send, &QPushButton::clicked, this, [this] {
        // The keyboard focus leaves the fields before the message is taken.
        if (QWidget *focused = focusWidget())
            focused->clearFocus();
        // spawn starts the send without awaiting it; the handler returns at once, and progress
        // reaches the screen through changed.
        async::spawn(_state.send());
    });
    connect(_saveDraft, &QPushButton::clicked, this, [this] { async::spawn(_state.save()); });
    connect(_attach, &QPushButton::clicked, this, [this] { async::spawn(_state.attach()); });
    connect(_retryDownload, &QPushButton::clicked, this, [this] { async::spawn(_state.downloadFiles()); });
    connect(_saveCopy, &QPushButton::clicked, this, [this] { async::spawn(_state.saveCopy()); });
    connect(_retryForward, &QPushButton::clicked, this, [this] { async::spawn(_state.prepareForwardFiles()); });
    // This action is synchronous, so it is connected directly rather than spawned.
    connect(_continueForward, &QPushButton::clicked, &_state, &ComposerState::continueWithoutOriginalFiles);
    connect(_delete, &QToolButton::clicked, this, [this] { async::spawn(_state.discard()); });
    connect(_close, &QToolButton::clicked, this, [this] { async::spawn(_state.close()); });
    // Every changed emission, including one per keystroke, runs a full _refresh.
    connect(&_state, &ComposerState::changed, this, &ComposerScreen::_refresh);
    // The first refresh sets visibility and enablement before the widget is ever shown.
    _refresh();
}

// Comparing first leaves the cursor and the selection alone when the value has not changed,
// because setText resets both even for identical text.
void ComposerScreen::_setText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

void ComposerScreen::_rebuildFiles()
{
    // takeAt(0) until it returns null empties the layout; deleting each row widget also deletes
    // its label and Remove button, together with their connections.
    while (QLayoutItem *item = _filesLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The rows and the indices their buttons capture come from this copy; the new list after a
    // removal produces a new set of rows.
    const QList<DraftAttachment> files = _state.files();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const DraftAttachment &file = files[i];
        auto *row = new QWidget(_filesBox);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QString details = sizeText(file.size());
        // A file is marked when the repository holds no stored bytes for it; the state then shows
        // Retry attachments.
        if (_state.fileMissing(file))
            details += QStringLiteral(" • Download needed");
        // The name goes through withoutDirectionControls before display, in both the label and the
        // tooltip.
        QLabel *text = ui::plainLabel(withoutDirectionControls(file.name()) + u'\n' + details, row, QStringLiteral("composerFile"));
        auto *remove = new QToolButton(row);
        remove->setText(QStringLiteral("Remove"));
        remove->setToolTip(ui::outsideToolTip(QStringLiteral("Remove ") + isolatedText(withoutDirectionControls(file.name()))));
        // This mirrors removeFile's own guard, which ignores the call while the state is busy or
        // sent.
        remove->setEnabled(!_state.busy() && !_state.sent());
        // The row index is captured by value. removeFile rejects an index out of range, and the
        // refresh that follows renumbers every row.
        connect(remove, &QToolButton::clicked, &_state, [this, i] { _state.removeFile(i); });
        layout->addWidget(text, 1);
        layout->addWidget(remove);
        _filesLayout->addWidget(row);
    }
}

// Reads only from the state. It changes enablement, visibility, labels and the four line edits,
// and leaves the body as the person typed it.
void ComposerScreen::_refresh()
{
    const ComposerState &s = _state;
    _delete->setEnabled(s.deleteEnabled());
    _close->setEnabled(s.closeEnabled());
    _forwardNote->setVisible(s.inputs().forward);
    // A single optional drives the error label, its text, and both the Retry and Continue buttons.
    const bool forwardError = s.forwardFilesError().has_value();
    _forwardError->setVisible(forwardError);
    _forwardError->setText(s.forwardFilesError().value_or(QString()));
    _retryForward->setVisible(forwardError);
    _continueForward->setVisible(forwardError);
    _retryForward->setEnabled(!s.busy());
    _continueForward->setEnabled(!s.busy());
    _send->setEnabled(s.sendEnabled());
    _saveDraft->setEnabled(s.saveEnabled());
    _attach->setEnabled(s.attachEnabled());
    // Visible when any attached file has no stored bytes on this device.
    _retryDownload->setVisible(s.missingFiles());
    _retryDownload->setEnabled(!s.busy());
    _rebuildFiles();
    _saveCopy->setVisible(s.draftConflict());
    // Enabled under the same conditions that saveCopy checks in the state: not busy, not saving,
    // and no file missing.
    _saveCopy->setEnabled(!s.busy() && !s.saving() && !s.missingFiles());
    _progress->setVisible(s.busy());
    _status->setVisible(s.statusMessage().has_value());
    _status->setText(s.statusMessage().value_or(QString()));
    const bool copies = s.showCopies();
    _copies->setVisible(!copies);
    _copies->setEnabled(!s.busy() && !s.sent());
    for (QWidget *w : {static_cast<QWidget *>(_ccLabel), static_cast<QWidget *>(_cc),
                       static_cast<QWidget *>(_bccLabel), static_cast<QWidget *>(_bcc)})
        w->setVisible(copies);
    // fieldsEnabled gates every text field at once, including the body.
    for (QWidget *w : {static_cast<QWidget *>(_to), static_cast<QWidget *>(_cc), static_cast<QWidget *>(_bcc),
                       static_cast<QWidget *>(_subject), static_cast<QWidget *>(_body)})
        w->setEnabled(s.fieldsEnabled());
    // The body is left out on purpose: rewriting it would reset the caret while the person types.
    _setText(_to, s.to());
    _setText(_cc, s.cc());
    _setText(_bcc, s.bcc());
    _setText(_subject, s.subject());
}

} // namespace veltrano::composer
