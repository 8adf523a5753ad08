#include "ui/shell/ShellServices.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"
#include "sync/AccountDataSyncCoordinator.h"
#include "ui/shell/DictionaryEntriesQuery.h"

namespace velliper {

ShellServices defaultShellServices()
{
    ShellServices services;
    services.isSignedIn
        = [] { return AppGroupAccountSessionProvider::shared()->currentUserID().has_value(); };
    services.rewriteDictionarySnapshot
        = [] { InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true)); };
    services.dictionaryFingerprint
        = [] { return DictionaryEntriesQuery::fingerprint(DictionaryEntriesQuery::fetchAll({})); };
    services.startSyncPass = [](const QString& reason) {
        runDetached(AccountDataSyncCoordinator::shared()->syncAll(reason), lcMainWindow(),
                    QStringLiteral("main_window.sync"));
    };
    return services;
}

} // namespace velliper
