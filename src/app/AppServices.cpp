/*
 * Installs shared service instances and offers the launch's one-off jobs as free functions. The
 * snapshot requests, made at launch or later, meet in one writer, while warmUp() and
 * openKeyboardSettings() stand on their own and touch no state kept here.
 */
#include "app/AppServices.h"

#include "account/AppGroupAccountSessionProvider.h"
#include "app/InputMethodSnapshotWriter.h"
#include "core/NetworkFallbackClient.h"
#include "core/TelemetryEscapedErrorRecorder.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/EscapedErrors.h"
#include "foundation/Logging.h"
#include "platform/UserDefaults.h"
#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "sync/AccountDataSyncCoordinator.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velliper::AppServices {

namespace {

InputMethodSnapshotWriter& snapshotWriter()
{
    // Built at the first request and kept until the program exits, so all requests share it.
    static InputMethodSnapshotWriter writer;
    return writer;
}

} // namespace

void install()
{
    AccessibilityBackend::setShared(std::make_shared<AtspiAccessibilityBackend>());
    EscapedErrorRecorder::setShared(std::make_shared<TelemetryEscapedErrorRecorder>());
    // A history save (dictation, a retry from the history page) and the pronunciation-alias
    // refresh ask for their sync pass through it.
    AccountDataSyncCoordinator::installAsSyncTrigger();
}

void runLaunchChores()
{
    // Registered only: nothing of it reaches the settings file.
    UserDefaults::standard().registerDefaults({{u"ApplePersistenceIgnoreState"_s, true}});
    SharedDictionaryModel::migrateLegacyDefaultStoreIfNeeded();
    // Asked for after the migration, so that the rewrite finds the copied entries in the store.
    rewriteDictionarySnapshot();
    rewriteMemorySnapshot();
}

void rewriteDictionarySnapshot()
{
    snapshotWriter().request(InputMethodSnapshotWriter::Snapshot::Dictionary);
}

void rewriteMemorySnapshot()
{
    snapshotWriter().request(InputMethodSnapshotWriter::Snapshot::Memories);
}

void warmUp()
{
    AppGroupAccountSessionProvider::shared()->credentials();
    NetworkFallbackClient::shared()->prepareForLaunch();
}

void openKeyboardSettings()
{
    // Tried in order until one starts: a program that is not installed or fails to launch gives
    // way to the next, and the warning comes only after both. kcmshell6 shows a module by name,
    // hence its argument.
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
