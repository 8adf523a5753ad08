/*
 * Runs the update check and the installation as coroutines that start on the caller's thread, hand
 * network and file work to the background pool and then continue with the result. Both report
 * through the setters at the end, which emit a signal only on a real change. A check may lead to
 * the prompt, and an accepted prompt starts the installation; an installation without a known
 * version runs a check first. After each wait a guarded pointer tells whether the object still
 * exists.
 */
#include "app/UpdateFlow.h"

#include "app/LinuxUpdateDesktop.h"
#include "core/UsageTelemetry.h"
#include "foundation/Background.h"
#include "foundation/Logging.h"
#include "foundation/RunDetached.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// Rethrows to find the type; `error` must not be null.
QString userFacingMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ReleaseUpdateError& updateError) {
        return updateError.message();
    } catch (...) {
        return QString::fromUtf16(UpdateFlow::kFallbackFailureText);
    }
}

void record(const QString& event, const DiagnosticAttributes& attributes)
{
    UsageTelemetry::shared().recordDiagnosticEvent(event, attributes);
}

void recordInstall(const QString& source, const QString& phase, const QString& version,
                   const std::optional<QString>& error = std::nullopt)
{
    DiagnosticAttributes attributes {
        {u"source"_s, source}, {u"phase"_s, phase}, {u"latest_version"_s, version}};
    if (error)
        attributes.insert(u"error"_s, *error);
    record(u"mac_update_install"_s, attributes);
}

} // namespace

UpdateFlow::UpdateFlow(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_desktop(m_configuration.desktop ? m_configuration.desktop
                                        : std::make_shared<LinuxUpdateDesktop>())
{ }

UpdateFlow::~UpdateFlow() = default;

bool UpdateFlow::isBusy() const
{
    // Checking is not busy: only a download or an installer handover turns a new check away.
    return m_state == UpdateCheckState::Downloading || m_state == UpdateCheckState::Installing;
}

// `source` is taken by value because the coroutine's frame outlives the call: a reference could
// dangle after the first suspension.
QCoro::Task<> UpdateFlow::refreshUpdateInfo(QString source)
{
    if (isBusy())
        co_return;
    setState(UpdateCheckState::Checking);
    QPointer<UpdateFlow> self(this);
    const ReleaseUpdateClient client(m_configuration.client);
    // The task holds its own copy of the client, so the pool thread never touches this object.
    const auto check = [client](std::stop_token stop) { return client.availableUpdate(stop); };
    std::optional<ReleaseUpdateInfo> info;
    std::exception_ptr failure;
    try {
        info = co_await background(check);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // A failed check also forgets a version found earlier, so `hasUpdate` turns false.
        setUpdateInfo(std::nullopt);
        setState(UpdateCheckState::Failed);
        record(u"mac_update_check"_s,
               {{u"source"_s, source},
                {u"result"_s, u"failure"_s},
                {u"error"_s, describeDiagnosticError(failure)}});
        co_return;
    }
    // Set before the state, so that a listener told of Available already finds the version.
    setUpdateInfo(info);
    setState(info ? UpdateCheckState::Available : UpdateCheckState::Current);
    record(u"mac_update_check"_s,
           {{u"source"_s, source},
            {u"result"_s, info ? u"available"_s : u"current"_s},
            {u"latest_version"_s, info ? info->latestVersion : QString()}});
    // With "1.2" stored and "1.3" found, a check from "appear" prompts once; the next one finds
    // "1.3" stored and stays quiet. A check from "settings" never prompts.
    if (info && (source == u"appear"_s || source == u"active"_s)
        && lastPromptedUpdateVersionKey.value() != info->latestVersion)
        promptForUpdate(*info);
}

void UpdateFlow::promptForUpdate(const ReleaseUpdateInfo& info)
{
    // Stored before the prompt opens: a declined version is not offered again, and a check that
    // ends while the prompt is open does not open a second one for it.
    lastPromptedUpdateVersionKey.set(info.latestVersion);
    const bool installs = ReleaseUpdateClient(m_configuration.client).canVerifyPackages();
    QPointer<UpdateFlow> self(this);
    const bool accepted = m_desktop->confirmUpdate(info.latestVersion, installs);
    // The object may be destroyed while the modal prompt is open.
    if (accepted && self)
        runDetached(downloadAndInstallUpdate(u"update_prompt"_s), lcUpdate(), u"update.install"_s);
}

QCoro::Task<> UpdateFlow::downloadAndInstallUpdate(QString source)
{
    QPointer<UpdateFlow> self(this);
    if (!m_updateInfo) {
        co_await refreshUpdateInfo(source);
        if (!self || !m_updateInfo)
            co_return;
    }
    // A copy, since `m_updateInfo` may change while the download is awaited.
    const ReleaseUpdateInfo info = *m_updateInfo;
    const ReleaseUpdateClient client(m_configuration.client);
    if (!client.canVerifyPackages()) {
        // Nothing here can vouch for the package: the user gets the release's page instead.
        if (m_desktop->openUrl(info.downloadPageURL)) {
            // The state stays as it was, as nothing is downloaded or installed here.
            recordInstall(source, u"download_page_opened"_s, info.latestVersion);
            co_return;
        }
        setState(UpdateCheckState::Failed);
        recordInstall(source, u"failure"_s, info.latestVersion, u"download_page_not_opened"_s);
        setFailureMessage(QString::fromUtf16(kFallbackFailureText));
        co_return;
    }

    setState(UpdateCheckState::Downloading);
    recordInstall(source, u"download_started"_s, info.latestVersion);
    const auto download
        = [client, info](std::stop_token stop) { return client.downloadPackage(info, stop); };
    std::exception_ptr failure;
    try {
        const QString package = co_await background(download);
        if (!self)
            co_return;
        setState(UpdateCheckState::Installing);
        // Thrown into the handler below, so that a refused handover ends like a failed download,
        // with Failed and a message.
        if (!m_desktop->openPackage(package))
            throw ReleaseUpdateError(ReleaseUpdateError::InstallerOpenFailed);
        recordInstall(source, u"installer_opened"_s, info.latestVersion);
        const std::shared_ptr<UpdateDesktop> desktop = m_desktop;
        // With `this` as context the timer dies with the flow. Until it fires the state stays
        // Installing, which keeps new checks out.
        QTimer::singleShot(m_configuration.terminationDelay, this,
                           [desktop] { desktop->terminate(); });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setState(UpdateCheckState::Failed);
    recordInstall(source, u"failure"_s, info.latestVersion, describeDiagnosticError(failure));
    setFailureMessage(userFacingMessage(failure));
}

void UpdateFlow::refresh(const QString& source)
{
    runDetached(refreshUpdateInfo(source), lcUpdate(), u"update.check"_s);
}

void UpdateFlow::install(const QString& source)
{
    runDetached(downloadAndInstallUpdate(source), lcUpdate(), u"update.install"_s);
}

void UpdateFlow::dismissFailure()
{
    // Clears the message only: the state remains Failed until the next check or installation
    // changes it.
    setFailureMessage({});
}

void UpdateFlow::setState(UpdateCheckState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void UpdateFlow::setUpdateInfo(std::optional<ReleaseUpdateInfo> info)
{
    if (m_updateInfo == info)
        return;
    m_updateInfo = std::move(info);
    Q_EMIT updateInfoChanged();
}

void UpdateFlow::setFailureMessage(const QString& message)
{
    if (m_failureMessage == message)
        return;
    m_failureMessage = message;
    Q_EMIT failureMessageChanged();
}

} // namespace velliper
