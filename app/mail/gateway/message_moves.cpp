/*
 * Moves messages to another folder. Graph accounts send one move request per message. IMAP
 * accounts select the listed folder under its UIDVALIDITY on the gateway's browse session and
 * require MOVE or UIDPLUS; they then run either UID MOVE or a UID COPY followed by the removal of
 * the copied UIDs. Once any move command may have been sent, every failure becomes
 * MailMoveUncertain, and diagnostics record each failing step by category. A single-message IMAP
 * move gets one retry after 350 ms when its preflight failure is transient and is not a sign-in
 * refusal; batch moves are not retried.
 */
#include "mail/gateway/message_moves.h"

#include "core/white_space.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/imap_mutation_failure.h"
#include "mail/gateway/folder_selection.h"
#include "mail/gateway/listed_messages.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/imap/uid_removal.h"

namespace veltrano::gateway {

using imap::ImapSession;
using imap::SequenceSet;

namespace {

using namespace std::chrono_literals;

// The pause before the second preflight attempt of a single-message move.
constexpr std::chrono::milliseconds kPreflightRetryDelay = 350ms;

// A destination the IMAP moves accept: not blank, not the source folder, at
// most 1,024 characters, no control characters.
bool isImapDestination(const QString &destination, const QString &source)
{
    return !trimWhiteSpace(destination).isEmpty() && destination != source && isUsableFolderPath(destination);
}

MailFailure imapDestinationRefused()
{
    return refusal("Refresh and select messages from one folder and a different destination.");
}

bool hasMoveOrUidPlus(const ImapSession &session)
{
    return session.hasCapability(u"MOVE") || session.hasCapability(u"UIDPLUS");
}

void recordStepFailure(const ClientAccount &account, const char *event, const std::exception &error)
{
    // Only the host and a failure category are logged, not the message or the folder.
    DiagnosticLog::record(QString::fromLatin1(event),
                          {.providerHost = account.imapHost(), .failureType = imapMutationFailureCategory(error)});
}

// One command of the move sequence; its failure leaves `event` with the
// failure's mutation category and passes on.
template <typename T>
QCoro::Task<void> moveStep(const ClientAccount &account, const char *event, QCoro::Task<T> command)
{
    // The original exception is kept and rethrown unchanged after logging, so callers see the same
    // type.
    std::exception_ptr failure;
    try {
        co_await std::move(command);
        co_return;
    } catch (const std::exception &error) {
        recordStepFailure(account, event, error);
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

// What the preflight failure of a move is, for diagnostics: by its kind,
// never by its sentence.
QString preflightCategory(const MailFailure &failure)
{
    switch (failure.kind()) {
    case MailFailure::Kind::folderChanged: return QStringLiteral("folder_identity_changed");
    case MailFailure::Kind::safeMoveUnavailable: return QStringLiteral("safe_move_unavailable");
    case MailFailure::Kind::unnamed:
    case MailFailure::Kind::generic: break;
    }
    // Sign-in failures are told apart by their type because their kind is none of the cases
    // handled above.
    if (dynamic_cast<const MailSignInRejected *>(&failure))
        return QStringLiteral("sign_in_rejected");
    if (dynamic_cast<const MailSignInUnavailable *>(&failure))
        return QStringLiteral("sign_in_unavailable");
    return failure.transient() ? QStringLiteral("connection_unavailable") : QStringLiteral("other");
}

bool isSignInRefusal(const MailFailure &failure)
{
    return dynamic_cast<const MailSignInRejected *>(&failure) || dynamic_cast<const MailSignInUnavailable *>(&failure);
}

bool isMoveUncertain(std::exception_ptr failure)
{
    try {
        // Rethrowing is the only way to test the type that an exception_ptr holds.
        std::rethrow_exception(failure);
    } catch (const MailMoveUncertain &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<bool> supportsSafeMove(ImapSession &session)
{
    // Capabilities the session already knows answer the check without a round trip.
    if (hasMoveOrUidPlus(session))
        co_return true;
    bool answered = true;
    try {
        auto asking = session.capability();
        co_await std::move(asking);
    } catch (...) {
        // Any failure of the CAPABILITY command becomes the generic mailbox failure. After a
        // successful answer, the capabilities are read again.
        answered = false;
    }
    if (!answered)
        throw genericMailboxFailure();
    co_return hasMoveOrUidPlus(session);
}

QCoro::Task<void> runMoveSequence(const ClientAccount &account, ImapSession &session, SequenceSet uids,
                                  QString destination)
{
    // Google accounts take the copy path whenever UIDPLUS lets the expunge
    // be limited to the copied UIDs; their MOVE is not relied upon.
    const bool copyPath =
        !session.hasCapability(u"MOVE") || (isGoogle(account) && session.hasCapability(u"UIDPLUS"));
    // Example: a Google server with MOVE and UIDPLUS takes the copy path; another provider's
    // server with MOVE uses UID MOVE; a server with only UIDPLUS copies.
    if (!copyPath) {
        auto moving = moveStep(account, "imap_uid_move_failed", session.move(uids, destination, true));
        co_await std::move(moving);
        co_return;
    }
    auto copying = moveStep(account, "imap_uid_copy_failed", session.copy(uids, destination, true));
    co_await std::move(copying);
    // The removal reports which of its steps failed, store or expunge, so the diagnostic event
    // names that step.
    const auto failed = [&account](imap::UidRemovalStep step, const std::exception &error) {
        recordStepFailure(account, step == imap::UidRemovalStep::store ? "imap_uid_store_failed" : "imap_uid_expunge_failed",
                          error);
    };
    auto removing = imap::removeUids(session, uids, imap::FlagEcho::silent, failed);
    co_await std::move(removing);
}

// Whether the attempt has sent a command that may have moved mail, and
// whether the uncertain outcome was already recorded.
struct MessageMoves::Attempt {
    // Set just before the move sequence starts, after the folder selection and the capability
    // check.
    bool started = false;
    // Set when the body has already logged imap_move_uncertain, so _moveImap does not log it a
    // second time.
    bool uncertainRecorded = false;
};

QCoro::Task<void> MessageMoves::move(ClientAccount account, MailItem message, QString destination)
{
    if (isGraph(account)) {
        const std::optional<QString> &id = message.graphId();
        // A destination equal to the source folder is refused, as it is for IMAP.
        if (!id || id->isEmpty() || destination.isEmpty() || destination == message.folder())
            throw refusal("Choose a different Microsoft mail folder.");
        auto moving = _moveGraph(std::move(account), *id, std::move(destination));
        co_await std::move(moving);
        co_return;
    }
    if (!isImapDestination(destination, message.folder()))
        throw imapDestinationRefused();
    if (!imapNumber(message.uid()))
        throw folderChangedFailure();
    auto moving = _moveImap(std::move(account), std::move(message), std::move(destination));
    co_await std::move(moving);
}

QCoro::Task<void> MessageMoves::_moveImap(ClientAccount account, MailItem message, QString destination)
{
    // At most two rounds run, because round 2 rethrows any preflight failure.
    for (int round = 1;; ++round) {
        Attempt attempt;
        std::exception_ptr failure;
        try {
            auto attempting = _attemptImap(account, message, destination, attempt);
            co_await std::move(attempting);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Once commands may have gone out, any failure is reported as MailMoveUncertain and the
        // move is not sent again.
        if (attempt.started) {
            // A time limit that fired after the move commands went out
            // arrives here as the generic "try again" failure.
            if (isMoveUncertain(failure))
                std::rethrow_exception(failure);
            // When the body failed after starting but had not logged the outcome, for example
            // because a time limit interrupted it, the uncertain event is logged here first.
            if (!attempt.uncertainRecorded) {
                DiagnosticLog::record(QStringLiteral("imap_move_uncertain"),
                                      {.providerHost = account.imapHost(), .failureType = errorKindName(failure)});
            }
            throw MailMoveUncertain();
        }
        try {
            // Failures that are not MailFailure pass out of this rethrow unchanged and end the
            // move.
            std::rethrow_exception(failure);
        } catch (const MailFailure &preflight) {
            DiagnosticLog::record(QStringLiteral("imap_move_preflight_failure"),
                                  {.providerHost = account.imapHost(), .failureType = preflightCategory(preflight)});
            if (!preflight.transient() || isSignInRefusal(preflight) || round == 2)
                throw;
        }
        DiagnosticLog::record(QStringLiteral("imap_move_preflight_retry"), {.providerHost = account.imapHost()});
        // The pause is awaited outside the handler because a coroutine may not co_await inside
        // one.
        auto pausing = _clock.sleep(kPreflightRetryDelay);
        co_await std::move(pausing);
    }
}

QCoro::Task<void> MessageMoves::_attemptImap(const ClientAccount &account, const MailItem &message,
                                             const QString &destination, Attempt &attempt)
{
    auto body = [&](ImapSession &session) -> QCoro::Task<void> {
        auto selecting = selectListedFolder(session, message.folder(), message.validity(), &_gateway.browsePool(),
                                            isYahoo(account));
        co_await std::move(selecting);
        auto asking = supportsSafeMove(session);
        if (!co_await std::move(asking))
            throw refusal("This server cannot safely move this message. It was left in place.",
                          MailFailure::Kind::safeMoveUnavailable);
        // Everything before this point is preflight and may be retried; from here on, the outcome
        // counts as uncertain.
        attempt.started = true;
        std::exception_ptr failure;
        try {
            // The cast relies on move() having checked the UID with imapNumber beforehand.
            auto moving = runMoveSequence(account, session, SequenceSet::single(quint32(message.uid())), destination);
            co_await std::move(moving);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        DiagnosticLog::record(QStringLiteral("imap_move_uncertain"),
                              {.providerHost = account.imapHost(), .failureType = errorKindName(failure)});
        attempt.uncertainRecorded = true;
        throw MailMoveUncertain();
    };
    auto running = _gateway.imapBrowse(account, std::move(body), QStringLiteral("move"), true);
    co_await std::move(running);
}

QCoro::Task<void> MessageMoves::moveMany(ClientAccount account, QList<MailItem> messages, QString destination)
{
    if (messages.isEmpty() || messages.size() > kMaxBatchMessages)
        throw refusal("Choose 1 to 100 messages to move.");
    if (isGraph(account)) {
        const std::optional<QStringList> ids = distinctGraphIds(messages);
        // A single message that is already in the destination refuses the whole batch before any
        // request is sent.
        const bool intoOwnFolder = std::any_of(messages.begin(), messages.end(),
                                               [&](const MailItem &m) { return m.folder() == destination; });
        if (destination.isEmpty() || !ids || intoOwnFolder)
            throw refusal("Refresh and select Microsoft messages from a different folder.");
        // Requests go one at a time; a failure stops the loop, and the messages moved before it
        // stay moved.
        for (const QString &id : *ids) {
            auto moving = _moveGraph(account, id, destination);
            co_await std::move(moving);
        }
        co_return;
    }
    auto moving = _moveManyImap(std::move(account), std::move(messages), std::move(destination));
    co_await std::move(moving);
}

QCoro::Task<void> MessageMoves::_moveManyImap(ClientAccount account, QList<MailItem> messages, QString destination)
{
    const std::optional<ImapBatch> batch = imapBatch(messages);
    // imapBatch must accept the selection, and the destination must differ from the batch's
    // folder.
    if (!batch || !isImapDestination(destination, batch->folder))
        throw imapDestinationRefused();
    bool started = false;
    auto body = [&](ImapSession &session) -> QCoro::Task<void> {
        auto selecting =
            selectListedFolder(session, batch->folder, batch->validity, &_gateway.browsePool(), isYahoo(account));
        co_await std::move(selecting);
        auto asking = supportsSafeMove(session);
        if (!co_await std::move(asking))
            throw refusal("This server cannot safely move these messages. They were left in place.",
                          MailFailure::Kind::safeMoveUnavailable);
        // Set after the capability check, like Attempt::started, so failures before it keep their
        // own type.
        started = true;
        bool moved = false;
        try {
            auto moving = runMoveSequence(account, session, batch->uidSet(), destination);
            co_await std::move(moving);
            moved = true;
        } catch (...) {
        }
        // The sequence's own failure is discarded above; only the uncertain outcome leaves the
        // body.
        if (!moved)
            throw MailMoveUncertain();
    };
    std::exception_ptr failure;
    try {
        auto running = _gateway.imapBrowse(account, std::move(body), QStringLiteral("move_many"), isGoogle(account));
        co_await std::move(running);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the sequence has begun, a time limit is no reason to try again.
    if (started && !isMoveUncertain(failure))
        throw MailMoveUncertain();
    // Failures from before the sequence began, such as a change of folder identity or a refused
    // capability check, pass on unchanged.
    std::rethrow_exception(failure);
}

QCoro::Task<void> MessageMoves::_moveGraph(ClientAccount account, QString messageId, QString destination)
{
    // The callback captures by reference and is awaited within this coroutine, so messageId and
    // destination outlive it.
    auto moving = _gateway.graphRead(std::move(account), [&](QString accessToken) -> QCoro::Task<void> {
        // Graph answers with the message's id after the move; it is not used.
        auto request = _graph.mutations.move(std::move(accessToken), messageId, destination);
        co_await std::move(request);
    });
    co_await std::move(moving);
}

} // namespace veltrano::gateway
