#pragma once
// What the composer screen works on: the fields being written, the draft as
// last saved, the 3-second autosave, the single-flight save, closing with
// its questions, deleting the draft and sending. The screen only shows this
// state and forwards the user's actions; everything here runs on the UI
// thread, and every step that continues after a wait first checks that the
// composer is still shown.

#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "domain/draft.h"
#include "domain/files/attachment_picker.h"
#include "domain/mail_item.h"
#include "platform/clock.h"
#include "sync/provider_drafts/provider_draft_stop.h"
#include "ui/confirm_dialogs.h"

#include "service_build_settings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano::composer {

// What the composer hands back after a send: the notices for the workspace.
struct ComposerResult {
    std::optional<QString> message;
    bool operator==(const ComposerResult &) const = default;
};

enum class CloseChoice { keepEditing, save, discard };

// The composer's way out to the mail server (MailGateway::send in the
// application).
class ComposerMail {
public:
    virtual ~ComposerMail() = default;
    virtual QCoro::Task<std::optional<QString>> send(ClientAccount account, QString to, QString subject, QString body,
                                                     QList<MailAttachment> attachments, QString bcc, QString cc,
                                                     std::optional<QString> html, ReplyContext replyContext) = 0;
};

// The composer's questions: the two-action ones and the three-action close
// questions (nothing when it was dismissed).
class ComposerQuestions {
public:
    virtual ~ComposerQuestions() = default;
    virtual QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request) = 0;
    virtual QCoro::Task<std::optional<CloseChoice>> saveOnClose() = 0;
    // Closing while the stored draft was changed, sent or deleted elsewhere:
    // `save` keeps the text as a new draft, `discard` drops only the unsaved
    // text and leaves the other device's outcome as it is.
    virtual QCoro::Task<std::optional<CloseChoice>> saveAsNewOnClose() = 0;
    // The composer's frame, once it is built: the questions open over it.
    virtual void askOver(QWidget *frame) { Q_UNUSED(frame); }
};

// Downloads the blobs of a reopened draft's files that this device lacks,
// through the paired sync connection; each blob is checked against its size
// and SHA-256 before it is stored. Fails when there is no connection.
class DraftFileDownloads {
public:
    virtual ~DraftFileDownloads() = default;
    virtual QCoro::Task<void> download(QList<DraftAttachment> files) = 0;
};

struct ComposerInputs {
    SqliteDraftRepository &repository;
    ClientStore &store;
    ComposerMail &mail;
    ComposerQuestions &questions;
    Clock &clock;
    ClientAccount account;
    std::optional<Draft> draft{};
    std::optional<MailItem> original{};
    bool forward = false;
    bool replyAll = false;
    const AttachmentPicker *picker = nullptr;
    // Without it every download fails with the composer's sentence.
    DraftFileDownloads *downloads = nullptr;
    // What the default signature line links to in the HTML part; empty:
    // the message goes as plain text only.
    QString productWebSite = QString::fromUtf8(build::kProductWebSiteUrl);
    // The drafts the workspace's last synchronisation left until the user
    // acts (by local or provider draft id). A saved draft among them is not
    // said to reach other devices; its status names why and what to do.
    std::function<QList<ProviderDraftStop>()> draftStops{};
};

class ComposerState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAutosaveDelay{3'000};
    static constexpr int kMaxFiles = 10;
    static constexpr qint64 kMaxBytes = AttachmentPicker::kComposerLimitBytes;

    explicit ComposerState(ComposerInputs inputs, QObject *parent = nullptr);
    ~ComposerState() override;

    // ---- what the screen shows ----
    QString title() const;
    QString to() const { return _to; }
    QString cc() const { return _cc; }
    QString bcc() const { return _bcc; }
    QString subject() const { return _subject; }
    QString body() const { return _body; }
    bool showCopies() const { return _showCopies; }
    const std::optional<Draft> &current() const { return _current; }
    const QList<DraftAttachment> &files() const { return _files; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    const std::optional<QString> &forwardFilesError() const { return _forwardFilesError; }
    bool busy() const { return _busy; }
    bool saving() const { return _saving; }
    bool sent() const { return _sent; }
    bool dirty() const { return _dirty; }
    bool draftConflict() const { return _draftConflict; }
    bool forwardPending() const { return _forwardPending; }
    bool shown() const { return _shown; }
    bool missingFiles() const;
    bool fileMissing(const DraftAttachment &file) const;
    bool sendEnabled() const;
    bool saveEnabled() const { return sendEnabled(); }
    bool attachEnabled() const;
    bool fieldsEnabled() const { return !_busy && !_sent; }
    bool deleteEnabled() const { return !_busy && !_saving && !_sent && !_discarding; }
    bool closeEnabled() const { return !_busy && !_discarding; }
    const ComposerInputs &inputs() const { return _in; }

    // ---- editing ----
    void setTo(const QString &text);
    void setCc(const QString &text);
    void setBcc(const QString &text);
    void setSubject(const QString &text);
    void setBody(const QString &text);
    void revealCopies();
    void removeFile(qsizetype index);
    void continueWithoutOriginalFiles();

    // ---- actions ----
    // Single flight: a call while a save runs gets that save's outcome.
    QCoro::Task<bool> save(bool automatic = false);
    QCoro::Task<void> saveCopy();
    QCoro::Task<void> close();
    QCoro::Task<void> discard();
    QCoro::Task<void> send();
    QCoro::Task<void> attach();
    QCoro::Task<void> prepareForwardFiles();
    QCoro::Task<void> downloadFiles();
    void applicationPaused();
    void applicationResumed();

Q_SIGNALS:
    void changed();
    // The composer is gone; a result only after a send.
    void closed(std::optional<ComposerResult> result);

private:
    void _edited();
    void _scheduleAutosave();
    void _cancelAutosave();
    void _autosave();
    void _finish(std::optional<ComposerResult> result);
    void _setStatus(std::optional<QString> text);
    // What keeps the saved draft from other devices, when something does.
    std::optional<ProviderDraftStop> _syncStop() const;
    QCoro::Task<bool> _performSave(bool automatic);
    QCoro::Task<void> _deleteStoredDraft();
    QCoro::Task<void> _deleteAndClose(QString failure);
    QCoro::Task<void> _closeInConflict();
    QCoro::Task<bool> _draftGone(QString id);
    void _markDraftState(const QString &key);
    bool _draftStateSet(const QString &id, const char *key);
    QString _newDraftId();
    qint64 _attachedBytes() const;
    QCoro::Task<void> _sendPrepared();

    ComposerInputs _in;
    QString _to;
    QString _cc;
    QString _bcc;
    bool _showCopies = false;
    QString _subject;
    QString _body;
    ReplyContext _replyContext;
    std::optional<Draft> _current;
    QString _previousId; // the draft left behind by "Save as new draft"
    bool _busy = false;
    bool _confirmingSend = false;
    bool _sent = false;
    bool _dirty = false;
    bool _saving = false;
    bool _discarding = false;
    bool _draftConflict = false;
    int _editGeneration = 0;
    std::unique_ptr<ClockTimer> _autosaveTimer;
    struct PendingSave;
    std::shared_ptr<PendingSave> _pendingSave;
    std::optional<QString> _statusMessage;
    QList<DraftAttachment> _files;
    bool _forwardPending = false;
    std::optional<QString> _forwardFilesError;
    bool _shown = true;
};

} // namespace veltrano::composer
