#pragma once
// The composer screen: shows a ComposerState and forwards the user's
// actions to it. It keeps no state of its own beyond its widgets; every
// change of the state rebuilds what depends on it.

#include "ui/composer/composer_state.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltrano::composer {

class ComposerScreen : public QWidget {
    Q_OBJECT
public:
    ComposerScreen(ComposerState &state, QWidget *parent = nullptr);

    ComposerState &state() { return _state; }

private:
    void _refresh();
    void _rebuildFiles();
    static void _setText(QLineEdit *field, const QString &text);

    ComposerState &_state;
    QLabel *_title = nullptr;
    QToolButton *_delete = nullptr;
    QToolButton *_close = nullptr;
    QLabel *_forwardNote = nullptr;
    QLabel *_forwardError = nullptr;
    QPushButton *_retryForward = nullptr;
    QPushButton *_continueForward = nullptr;
    QPushButton *_send = nullptr;
    QPushButton *_saveDraft = nullptr;
    QPushButton *_attach = nullptr;
    QPushButton *_retryDownload = nullptr;
    QWidget *_filesBox = nullptr;
    QVBoxLayout *_filesLayout = nullptr;
    QPushButton *_saveCopy = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    QLineEdit *_to = nullptr;
    QPushButton *_copies = nullptr;
    QLineEdit *_cc = nullptr;
    QLineEdit *_bcc = nullptr;
    QLabel *_ccLabel = nullptr;
    QLabel *_bccLabel = nullptr;
    QLineEdit *_subject = nullptr;
    QPlainTextEdit *_body = nullptr;
};

} // namespace veltrano::composer
