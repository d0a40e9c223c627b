/*
 * Shows the composer and turns its close into a result. showComposer may first ask to shorten the
 * quote, then builds a ComposerFrame over the context's window, points the questions at it and
 * awaits QDialog::finished. The frame stores what ComposerState::closed delivered, and
 * showComposer reads it before deleting the frame. Escape, the close button and closeAll all run
 * ComposerState::close instead of closing the dialog directly. QtComposerQuestions asks its close
 * questions through askOnClose as message boxes owned by the awaiting coroutine.
 */
#include "ui/composer/show_composer.h"

#include "core/async/spawn.h"
#include "platform/app_lifecycle.h"
#include "ui/composer/composer_screen.h"
#include "ui/composer/composer_texts.h"
#include "ui/dialog_window.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace veltrano::composer {

ComposerFrame::ComposerFrame(ComposerInputs inputs, bool asDialog, QWidget *parent)
    : QDialog(parent), _state(std::make_unique<ComposerState>(std::move(inputs)))
{
    setObjectName(QStringLiteral("composerFrame"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ComposerScreen(*_state, this));
    QWidget *window = parent ? parent->window() : nullptr;
    if (asDialog) {
        // The height is the window's height times the share, rounded to the nearest pixel; without
        // a parent window it falls back to 600.
        const int height = window ? int(std::lround(window->height() * kComposerDialogHeightShare)) : 600;
        resize(int(kComposerDialogWidth), height);
    } else {
        // A page over the whole window: no frame, no buttons of its own
        // beyond the composer's title bar.
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        if (window)
            setGeometry(window->geometry());
    }
    // closed carries a result only after a send, so its presence picks Accepted; _result is set
    // before done() so that whoever awaits finished can already read it.
    connect(_state.get(), &ComposerState::closed, this, [this](std::optional<ComposerResult> result) {
        _result = std::move(result);
        done(_result ? QDialog::Accepted : QDialog::Rejected);
    });
    // The cast yields null when the application is not a QGuiApplication, and pause and resume are
    // then not passed on.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            const AppLifecycleState lifecycle = appLifecycleStateOf(s);
            if (lifecycle == AppLifecycleState::paused)
                _state->applicationPaused();
            else if (lifecycle == AppLifecycleState::resumed)
                _state->applicationResumed();
        });
    }
    // After the first frame: copy a forward's files, or fetch a reopened
    // draft's files that this device lacks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The queued call runs once the event loop turns after construction; a pending forward
            // takes precedence, and at most one of the two tasks starts.
            if (_state->forwardPending())
                async::spawn(_state->prepareForwardFiles());
            else if (_state->missingFiles())
                async::spawn(_state->downloadFiles());
        },
        Qt::QueuedConnection);
}

ComposerFrame::~ComposerFrame() = default;

// Escape lands here: the close flow decides and ends in done() through closed; a state that is not
// shown ignores it.
void ComposerFrame::reject()
{
    if (_state->shown())
        async::spawn(_state->close());
}

void ComposerFrame::closeEvent(QCloseEvent *event)
{
    if (_state->shown()) {
        // Ignoring the event keeps the window open while the close flow may still ask to save.
        event->ignore();
        async::spawn(_state->close());
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<bool> ComposerFrame::closeAll(QWidget *window)
{
    // The window can be destroyed while a close flow awaits a question, so it is watched through a
    // QPointer.
    const QPointer<QWidget> guard(window);
    QList<QPointer<ComposerFrame>> frames;
    // Frames are collected into guarded pointers first, because each await lets the event loop run
    // and a frame may be deleted meanwhile.
    for (ComposerFrame *frame : window->findChildren<ComposerFrame *>())
        frames.append(frame);
    for (const QPointer<ComposerFrame> &frame : frames) {
        if (!frame || !frame->_state->shown())
            continue;
        auto closing = frame->_state->close();
        co_await std::move(closing);
    }
    // A destroyed window took its composers with it, so none is left open.
    if (!guard)
        co_return true;
    // A frame still shown means the user chose to keep writing, so the result is false.
    for (ComposerFrame *frame : guard->findChildren<ComposerFrame *>())
        if (frame->_state->shown())
            co_return false;
    co_return true;
}

QCoro::Task<std::optional<bool>> QtComposerQuestions::confirm(ConfirmRequest request)
{
    // _near is read at call time: the frame after askOver, else the widget given at construction,
    // or null once that widget is gone.
    auto asking = _dialogs.confirm(std::move(request), _near.data());
    co_return co_await std::move(asking);
}

namespace {

struct CloseQuestion {
    QString name;
    QString title;
    QString information;
    QString keep;
    QString discard;
    QString save;
};

QCoro::Task<std::optional<CloseChoice>> askOnClose(CloseQuestion question, const QWidget *near)
{
    // The box has no parent widget and is owned by the coroutine, so it lives until its answer is
    // read; lendWindow gives it the near widget's font and window.
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName(question.name);
    box->setWindowModality(Qt::ApplicationModal);
    ui::lendWindow(*box, near);
    box->setWindowTitle(question.title);
    box->setText(question.title);
    box->setInformativeText(question.information);
    QPushButton *keep = box->addButton(question.keep, QMessageBox::RejectRole);
    QPushButton *discard = box->addButton(question.discard, QMessageBox::DestructiveRole);
    QPushButton *save = box->addButton(question.save, QMessageBox::AcceptRole);
    box->setDefaultButton(save);
    box->open();
    // open() plus awaiting finished lets the coroutine suspend instead of blocking in a nested
    // exec().
    auto finished = qCoro(box.get(), &QDialog::finished);
    co_await finished;
    const QAbstractButton *clicked = box->clickedButton();
    if (clicked == save)
        co_return CloseChoice::save;
    if (clicked == discard)
        co_return CloseChoice::discard;
    if (clicked == keep)
        co_return CloseChoice::keepEditing;
    // A finish with none of the three buttons clicked gives nothing.
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<CloseChoice>> QtComposerQuestions::saveOnClose()
{
    // The six strings follow CloseQuestion's field order: object name, title, information, then
    // the keep, discard and save labels.
    return askOnClose({QStringLiteral("composerCloseQuestion"), QStringLiteral("Save this message as a draft?"),
                       QStringLiteral("Save it in Drafts so you can finish it later."), QStringLiteral("Keep writing"),
                       QStringLiteral("Don't save"), QStringLiteral("Save draft")},
                      _near.data());
}

QCoro::Task<std::optional<CloseChoice>> QtComposerQuestions::saveAsNewOnClose()
{
    return askOnClose({QStringLiteral("composerConflictCloseQuestion"), QStringLiteral("Save as a new draft?"),
                       QStringLiteral("This draft was changed, sent or deleted on another device. Save your text as "
                                      "a new draft, or discard your unsaved changes."),
                       QStringLiteral("Keep editing"), QStringLiteral("Discard changes"),
                       QStringLiteral("Save as new draft")},
                      _near.data());
}

QCoro::Task<std::optional<ComposerResult>> showComposer(QWidget *context, ComposerInputs inputs,
                                                        ConfirmDialogs &dialogs)
{
    // Guarded because the quote question is awaited and the context may be destroyed meanwhile.
    const QPointer<QWidget> screen(context);
    // Only a new reply or forward with an original is checked; a saved draft keeps its own text.
    if (!inputs.draft && inputs.original && needsShortenedQuote(*inputs.original)) {
        auto asking = dialogs.confirm(
            {QStringLiteral("Quote the first section?"),
             QStringLiteral("This message is too long to quote comfortably in the editor. The complete text stays "
                            "available in the reader. Start with its first section, clearly marked as a shortened "
                            "quote? You can edit it before sending."),
             QStringLiteral("Cancel"), QStringLiteral("Use first section")},
            context);
        const std::optional<bool> yes = co_await std::move(asking);
        // Cancel and a dismissed dialog (nothing) both end here without opening the composer.
        if (yes != true)
            co_return std::nullopt;
        inputs.original = withShortenedQuote(*inputs.original);
    }
    if (!screen || !screen->isVisible())
        co_return std::nullopt;
    QWidget *window = screen->window();
    // The window's width chooses dialog or page; without a window, composerAsDialog gets nothing.
    const bool asDialog = composerAsDialog(window ? std::optional<qreal>(window->width()) : std::nullopt);
    ComposerQuestions &questions = inputs.questions;
    const QPointer<ComposerFrame> frame = new ComposerFrame(std::move(inputs), asDialog, window);
    // From here on, the composer's questions open over the frame instead of over the context.
    questions.askOver(frame);
    // The frame must outlive finished so that its result can still be read; it is deleted
    // explicitly below.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    frame->open();
    auto finished = qCoro(frame.data(), &QDialog::finished);
    co_await finished;
    // The frame can be destroyed together with its parent window while it is awaited.
    if (!frame)
        co_return std::nullopt;
    std::optional<ComposerResult> result = frame->result();
    // Deletion is deferred to the event loop, since this code may be running from inside the
    // frame's own finished signal.
    frame->deleteLater();
    co_return result;
}

} // namespace veltrano::composer
