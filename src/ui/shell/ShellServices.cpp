/*
 * Builds a service table whose closures capture nothing and look up the shared objects only when
 * called. Phrase merging is the one step with its own locking and error handling: it probes first,
 * then repeats the work under the shared lock before saving. Members not assigned here keep the
 * defaults of the struct.
 */
#include "ui/shell/ShellServices.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "platform/ModelContext.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "ui/dictionary/CustomPhraseConflicts.h"
#include "ui/shell/DictionaryEntriesQuery.h"

#include <mutex>

namespace velliper {

ShellServices defaultShellServices()
{
    ShellServices services;
    services.isSignedIn
        = [] { return AppGroupAccountSessionProvider::shared()->currentUserID().has_value(); };
    services.rewriteDictionarySnapshot
        = [] { InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true)); };
    services.dictionaryFingerprint
        = [] { return dictionarySnapshotFingerprint(DictionaryEntriesQuery::fetchAll({})); };
    services.resolveCustomPhraseConflicts = [] {
        try {
            const auto container = SharedDictionaryModel::container();
            if (!container)
                return;
            // Most rounds find nothing to merge: look first without the context lock, which the
            // main thread's store users take too.
            if (ModelContext look(container); resolveCustomPhraseConflicts(look) == 0)
                return;
            // The merge runs again on a fresh context under the lock, since entries may have
            // changed after the first look, whose context is never saved and ends with the if
            // statement.
            std::lock_guard lock(SharedDictionaryModel::contextAccessLock());
            ModelContext context(container);
            if (const int removed = resolveCustomPhraseConflicts(context); removed > 0) {
                context.save();
                qCInfo(lcMainWindow()) << "[MainWindow] custom_phrase.merged removed=" << removed;
            }
        } catch (const std::exception& error) {
            // A failed round is only logged; the caller gets no result and no std::exception.
            qCWarning(lcMainWindow()) << "[MainWindow] custom_phrase.merge_failed" << error.what();
        }
    };
    services.startSyncPass = [](const QString& reason) {
        runDetached(AccountDataSyncCoordinator::shared()->syncAll(reason), lcMainWindow(),
                    QStringLiteral("main_window.sync"));
    };
    return services;
}

} // namespace velliper
