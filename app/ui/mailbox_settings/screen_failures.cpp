/*
 * Rethrows a stored failure to pick its sentence: a state error always shows its own message, a
 * format error or a busy sync gate only under formatAndState, and anything else gets the fallback.
 */
#include "ui/mailbox_settings/screen_failures.h"

#include "core/errors.h"
#include "data/gate/sync_operation_failures.h"

namespace veltrano::mailbox_settings {

QString statusSentence(std::exception_ptr failure, ShownKinds shown, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StateError &error) {
        return error.message();
    } catch (const FormatError &error) {
        if (shown == ShownKinds::formatAndState)
            return error.message();
    } catch (const SyncOperationBusy &error) {
        if (shown == ShownKinds::formatAndState)
            return error.message();
    } catch (...) {
    }
    return fallback;
}

} // namespace veltrano::mailbox_settings
