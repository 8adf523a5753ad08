#include "app/AppServices.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "core/NetworkFallbackClient.h"
#include "core/TelemetryEscapedErrorRecorder.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/InputMethodFavoriteShortcutSnapshotStore.h"
#include "platform/UserDefaults.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velliper::AppServices {

void install()
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    EscapedErrorRecorder::setShared(std::make_shared<TelemetryEscapedErrorRecorder>());
}

void runLaunchChores()
{
    // Registered only: nothing of it reaches the settings file.
    UserDefaults::standard().registerDefaults({{u"ApplePersistenceIgnoreState"_s, true}});
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    try {
        InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
    } catch (...) {
        reportEscapedError(lcApp(), u"launch.dictionarySnapshot"_s, std::current_exception());
    }
    rewriteMemorySnapshot();
}

void rewriteMemorySnapshot()
{
    try {
        InputMethodFavoriteShortcutSnapshotStore::save(FavoriteShortcutStore::shortcuts(true));
    } catch (...) {
        reportEscapedError(lcApp(), u"launch.memorySnapshot"_s, std::current_exception());
    }
}

void warmUp()
{
    AppGroupAccountSessionProvider::shared()->credentials();
    NetworkFallbackClient::shared()->prepareForLaunch();
}

void openKeyboardSettings()
{
    for (const QString& program : {u"fcitx5-configtool"_s, u"kcmshell6"_s}) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            continue;
        const QStringList arguments
            = program == u"kcmshell6"_s ? QStringList {u"kcm_fcitx5"_s} : QStringList {};
        if (QProcess::startDetached(path, arguments))
            return;
    }
    qCWarning(lcApp()) << "no input-method settings program found";
}

} // namespace velliper::AppServices
