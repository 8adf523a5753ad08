#include "ui/shell/ShellServices.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"

namespace velliper {

ShellServices defaultShellServices()
{
    ShellServices services;
    services.isSignedIn
        = [] { return AppGroupAccountSessionProvider::shared()->currentUserID().has_value(); };
    services.rewriteDictionarySnapshot
        = [] { InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true)); };
    return services;
}

} // namespace velliper
