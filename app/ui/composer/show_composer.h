#pragma once
// The only way into the composer: asks about a shortened quote of a very
// long original, shows the composer as a dialog (windows from 700 logical
// pixels) or as a page over the whole window, and gives back what the
// composer gave back: a ComposerResult after a send, else nothing.

#include "ui/composer/composer_state.h"

#include <QCoroTask>
#include <QDialog>

#include <memory>

namespace veltrano::composer {

// The composer's dialog or page. Escape and the window's close button run
// the composer's close flow instead of closing it outright.
class ComposerFrame : public QDialog {
    Q_OBJECT
public:
    ComposerFrame(ComposerInputs inputs, bool asDialog, QWidget *parent);
    ~ComposerFrame() override;

    ComposerState &state() { return *_state; }
    const std::optional<ComposerResult> &result() const { return _result; }

    // Runs the close flow of every composer open over `window`; true when
    // none is left open afterwards (nothing typed is dropped unasked).
    static QCoro::Task<bool> closeAll(QWidget *window);

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<ComposerState> _state;
    std::optional<ComposerResult> _result;
};

// The composer's questions as message boxes over the composer's frame
// (over `near` until the frame is built).
class QtComposerQuestions : public ComposerQuestions {
public:
    QtComposerQuestions(ConfirmDialogs &dialogs, QWidget *near) : _dialogs(dialogs), _near(near) {}
    QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request) override;
    QCoro::Task<std::optional<CloseChoice>> saveOnClose() override;
    QCoro::Task<std::optional<CloseChoice>> saveAsNewOnClose() override;
    void askOver(QWidget *frame) override { _near = frame; }

private:
    ConfirmDialogs &_dialogs;
    QPointer<QWidget> _near;
};

QCoro::Task<std::optional<ComposerResult>> showComposer(QWidget *context, ComposerInputs inputs,
                                                        ConfirmDialogs &dialogs);

} // namespace veltrano::composer
