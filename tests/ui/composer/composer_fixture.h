#pragma once
// A composer on a real drafts database and settings store, with a manual
// clock for the autosave, scripted questions and a stand-in for the mail
// server that records what it was asked to send.

#include "../../data/drafts/drafts_fixture.h"
#include "core/json.h"
#include "data/settings/client_store.h"
#include "support/scripted_file_dialogs.h"
#include "ui/composer/composer_state.h"

#include <deque>
#include <functional>

namespace veltrano::composer::test {

using veltrano::test::runTask;

using namespace std::chrono_literals;

struct Sent {
    ClientAccount account;
    QString to, subject, body;
    QList<MailAttachment> attachments;
    QString bcc, cc;
    std::optional<QString> html;
};

class FakeMail : public ComposerMail {
public:
    QList<Sent> sent;
    std::function<void()> onSend;
    std::optional<QString> notice;
    QCoro::Task<std::optional<QString>> send(ClientAccount account, QString to, QString subject, QString body,
                                             QList<MailAttachment> attachments, QString bcc, QString cc,
                                             std::optional<QString> html, ReplyContext) override
    {
        sent.append({account, to, subject, body, attachments, bcc, cc, html});
        if (onSend)
            onSend();
        co_return notice;
    }
};

// Answers from queues; an empty queue dismisses the question.
class Questions : public ComposerQuestions {
public:
    QList<ConfirmRequest> asked;
    std::deque<std::optional<bool>> answers;
    std::deque<std::optional<CloseChoice>> closeAnswers;
    std::deque<std::optional<CloseChoice>> conflictAnswers;
    int closeAsked = 0;
    int conflictAsked = 0;
    QCoro::Task<std::optional<bool>> confirm(ConfirmRequest request) override
    {
        asked.append(request);
        co_return next(answers);
    }
    QCoro::Task<std::optional<CloseChoice>> saveOnClose() override
    {
        ++closeAsked;
        co_return next(closeAnswers);
    }
    QCoro::Task<std::optional<CloseChoice>> saveAsNewOnClose() override
    {
        ++conflictAsked;
        co_return next(conflictAnswers);
    }

private:
    template <typename T> static std::optional<T> next(std::deque<std::optional<T>> &queue)
    {
        if (queue.empty())
            return std::nullopt;
        std::optional<T> answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

inline ClientAccount account()
{
    ClientAccount::Fields f;
    f.id = "acct-1";
    f.email = "me@example.org";
    f.name = "Me";
    f.username = "me";
    f.password = "secret";
    f.imapHost = "imap.example.org";
    f.imapPort = 993;
    f.smtpHost = "smtp.example.org";
    f.smtpPort = 465;
    return ClientAccount(f);
}

class Composer : public veltrano::test::DraftsFixture {
protected:
    void SetUp() override
    {
        open();
        countChanges(*repository);
        store = std::make_unique<ClientStore>(_dir.filePath(QStringLiteral("client-data.db")), cipher, clock);
    }
    void TearDown() override
    {
        state.reset();
        if (store)
            store->close();
    }

    ComposerState &start(std::optional<Draft> draft = {}, std::optional<MailItem> original = {}, bool forward = false)
    {
        ComposerInputs inputs{*repository, *store, mail, questions, clock, acct, std::move(draft), std::move(original),
                              forward, false, &picker};
        if (webSite)
            inputs.productWebSite = *webSite;
        inputs.draftStops = [this] { return stops; };
        state = std::make_unique<ComposerState>(std::move(inputs));
        QObject::connect(state.get(), &ComposerState::closed, [this](std::optional<ComposerResult> r) {
            result = std::move(r);
            ++closings;
        });
        return *state;
    }
    // Waits until what the clock made due has run, with the resumptions it
    // queued (spawned autosaves, shared outcomes), until nothing is left.
    void settle() { EXPECT_TRUE(veltrano::test::waitUntilSettled([this] { return clock.nothingDue(); })); }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    std::optional<json::Json> draftState(const QString &id) { return store->read("draft-state:" + id); }
    int writes() { return deliveredChanges(); }

    const ClientAccount acct = account();
    std::unique_ptr<ClientStore> store;
    FakeMail mail;
    Questions questions;
    ScriptedFileDialogs dialogs;
    AttachmentPicker picker = AttachmentPicker::composer(dialogs);
    // The product web site handed to the composer; none: the build's.
    std::optional<QString> webSite;
    // What the workspace's last synchronisation left until the user acts.
    QList<ProviderDraftStop> stops;
    std::unique_ptr<ComposerState> state;
    std::optional<ComposerResult> result;
    int closings = 0;
};

} // namespace veltrano::composer::test
