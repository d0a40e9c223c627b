#include "ui/workspace/folder_listing.h"

#include "data/cache/mailbox_cache.h"

#include "data/cache/mailbox_cache_changed.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"
#include "ui/workspace/inbox_observation.h"

#include <exception>
#include <optional>

namespace veltrano {

namespace {

QCoro::Task<bool> answered(bool value) { co_return value; }

} // namespace

QCoro::Task<bool> listFolder(FolderListingPieces pieces, FolderListingSteps steps)
{
    const WorkspaceClaim claim = steps.claim;
    const ClientAccount account = steps.account;
    WorkspaceState &w = *claim.workspace;
    WorkspaceOfflineCopy &offlineCopy = pieces.offlineCopy;
    // Copies: the observation may outlive this frame and the workspace; the
    // offline copy is asked only once the claim proved the workspace alive.
    const auto owns = [claim] { return ownsWorkspace(claim); };
    std::optional<MailboxCacheRefresh> token;
    auto capturing = offlineCopy.captureRefresh(account);
    token = co_await std::move(capturing);
    const auto current = [claim, token, copy = &offlineCopy] {
        return ownsWorkspace(claim) && copy->isRefreshCurrent(token);
    };
    if (!current())
        co_return false;

    const std::shared_ptr<MailAccess> access = w.gateway();
    FolderListing listing;
    auto listingFolders = access->folders(account);
    listing.folders = co_await std::move(listingFolders);
    if (!current())
        co_return false;
    if (steps.divert) {
        auto diverting = steps.divert(listing.folders);
        if (co_await std::move(diverting))
            co_return false;
    }
    listing.chosen = steps.chooseFolder(listing.folders, claim.folder);

    // The observed folder: the chosen one, or the inbox listed beside it.
    std::optional<QString> observed = listing.chosen;
    if (steps.observeInbox) {
        const std::optional<MailFolder> inbox = InboxObservation::inboxOf(listing.folders);
        observed = inbox ? std::optional(inbox->path()) : std::nullopt;
    }
    // What the tracker knew before the listing, so mail that arrives while
    // it runs still counts as new at the next observation.
    std::optional<NewMailSnapshot> snapshot;
    if (observed)
        snapshot = pieces.inbox.capture(account, *observed);

    // Both listings are under way together; the observed folder's only
    // decides whether it is observed this time.
    const bool separate = observed && *observed != listing.chosen;
    auto paging = access->messages(account, listing.chosen);
    std::optional<QCoro::Task<QList<MailItem>>> observedPaging;
    if (separate)
        observedPaging.emplace(access->messages(account, *observed));
    std::exception_ptr pageFailure;
    try {
        listing.page = co_await std::move(paging);
    } catch (...) {
        pageFailure = std::current_exception();
    }
    std::optional<QList<MailItem>> observedPage;
    if (observedPaging) {
        try {
            observedPage = co_await std::move(*observedPaging);
        } catch (...) {
        }
    }
    if (pageFailure)
        std::rethrow_exception(pageFailure);
    if (observed && !separate)
        observedPage = listing.page;
    if (!current())
        co_return false;
    if (steps.afterPage) {
        auto following = steps.afterPage(listing);
        co_await std::move(following);
        if (!current())
            co_return false;
    }

    try {
        if (token) {
            auto saving = offlineCopy.saveListing(account, listing.folders, listing.chosen, listing.page, *token);
            co_await std::move(saving);
            if (!claim.workspace)
                co_return false;
            if (separate && observedPage) {
                const QString path = *observed;
                const QList<MailItem> headers = *observedPage;
                auto savingObserved = offlineCopy.write(
                    [account, path, headers, token](MailboxCache &cache) {
                        return cache.saveHeaders(account, path, headers, token);
                    },
                    true);
                co_await std::move(savingObserved);
            }
        }
        if (!current())
            co_return false;
        if (observed && observedPage) {
            auto observing = pieces.inbox.observe(account, listing.folders, *observed, *observedPage, current,
                                                  [owns] { return answered(owns()); }, std::move(snapshot));
            co_await std::move(observing);
        }
    } catch (const MailboxCacheChanged &) {
        // Another write came first: this result is older than what the
        // offline copy holds now.
        co_return false;
    } catch (const StaleNewMailSnapshot &) {
        // Another observation recorded the inbox first; it told the user.
        co_return false;
    }
    if (!current())
        co_return false;

    pieces.accounts.rememberFolder(account.id(), listing.chosen);
    steps.show(listing);
    w.redraw();
    pieces.prefetch.start(account, listing.chosen, pieces.view.messages());
    co_return true;
}

} // namespace veltrano
