/*
 * Runs the installer against a live Fcitx 5 on the session bus instead of a fake. Each case writes
 * a fixture bundle into the resource folder, installs it, and then asks both the installer and
 * Fcitx 5 what is there. The cases share one Fcitx 5 process and its data folder, so the fixture
 * clears them before and after. Between them the cases cover a first install, a new version and an
 * incomplete bundle.
 */
#include "InputMethodTestSupport.h"
#include "foundation/Error.h"
#include "inputmethod/InputMethodInstaller.h"
#include "platform/Fcitx5InputSourceRegistry.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Installer = InputMethodInstaller;

bool fcitxRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.fcitx.Fcitx5"_s);
}

// Against the test session's Fcitx 5. Its user data folder is the session's, so these cases
// install there and remove what they wrote; a copy that still lists our input method from an
// earlier case is restarted first, since Fcitx 5 forgets deleted files only on a restart.
class Fcitx5RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set by the test session. Without it there is no Fcitx 5 data folder to install into, so
        // the case stops here.
        const QByteArray dataHome = qgetenv("VELLIPER_TEST_FCITX5_DATA_HOME");
        ASSERT_FALSE(dataHome.isEmpty()) << "Fcitx 5 is not running in the test session";
        ASSERT_TRUE(fcitxRunning());
        // Comes before removeOurFiles(), which asks the installer and the registry for their
        // folders.
        qputenv("XDG_DATA_HOME", dataHome);
        removeOurFiles();
        if (!matching().empty()) {
            QDBusMessage restart
                = QDBusMessage::createMethodCall(u"org.fcitx.Fcitx5"_s, u"/controller"_s,
                                                 u"org.fcitx.Fcitx.Controller1"_s, u"Restart"_s);
            // The bus must not launch a new Fcitx 5 just to deliver the restart call.
            restart.setAutoStartService(false);
            QDBusConnection::sessionBus().call(restart);
            // The registry has to answer as well, because matching() turns a missing answer into
            // an empty list. Without that check a Fcitx 5 still on its way up would look like one
            // that has forgotten our files.
            ASSERT_TRUE(waitUntil(
                [&] { return fcitxRunning() && registry->inputSources() && matching().empty(); },
                10000));
        }
        InputSourceRegistry::setShared(registry);
        Installer::setBundledResourcesDirectoryForTesting(currentHome() + u"/app-resources"_s);
    }

    void TearDown() override { removeOurFiles(); }

    // Files that do not exist are no error here, so this works both before the first install and
    // after a failed one.
    static void removeOurFiles()
    {
        QDir(Installer::inputMethodsDirectory()).removeRecursively();
        const QString fcitx = Fcitx5InputSourceRegistry::userDataDirectory();
        QFile::remove(fcitx + u"/addon/com.velliper.inputmethod.QiaolanPinyin.conf"_s);
        QFile::remove(fcitx + u"/inputmethod/com.velliper.inputmethod.QiaolanPinyin.pinyin.conf"_s);
    }

    static QString sourceBundle()
    {
        return currentHome() + u"/app-resources/InputMethods/"_s
            + QString::fromUtf16(Installer::kBundleFileName);
    }

    // Our sources as Fcitx 5 lists them.
    std::vector<InputSource> matching()
    {
        std::vector<InputSource> found;
        for (const InputSource& source :
             registry->inputSources().value_or(std::vector<InputSource> {})) {
            // Matched by prefix, which takes in the modes, since their ids extend the bundle
            // identifier.
            if (source.id.startsWith(QString::fromUtf16(Installer::kBundleIdentifier)))
                found.push_back(source);
        }
        return found;
    }

    std::shared_ptr<Fcitx5InputSourceRegistry> registry
        = std::make_shared<Fcitx5InputSourceRegistry>();
};

TEST_F(Fcitx5RegistrationTest, InstallListsExactlyOneSelectableMode)
{
    EXPECT_EQ(Installer::installState(), InputMethodInstallState::NotInstalled);
    writeFixtureBundle(sourceBundle());
    Installer::installForCurrentUser();

    const auto sources = matching();
    // The prefix matches the mode and one further source; a double registration would raise the
    // count.
    ASSERT_EQ(sources.size(), 2u);
    const auto mode = std::find_if(sources.begin(), sources.end(), [](const InputSource& s) {
        return s.id == QString::fromUtf16(Installer::kInputModeID);
    });
    // Stops the test before the end iterator could be dereferenced.
    ASSERT_NE(mode, sources.end());
    EXPECT_TRUE(mode->selectable);
    EXPECT_EQ(mode->bundleID, QString::fromUtf16(Installer::kBundleIdentifier));
    EXPECT_EQ(mode->localizedName, u"桥岚拼音"_s);
    EXPECT_TRUE(Installer::tisInputModeStatus().isReady());
    EXPECT_EQ(Installer::installState(), InputMethodInstallState::Installed);

    // Reinstalling the same version only refreshes; the mode stays listed once.
    Installer::installForCurrentUser();
    EXPECT_EQ(Installer::tisInputModeStatus().modeCount, 1);
}

TEST_F(Fcitx5RegistrationTest, NewVersionIsPickedUpAfterARestart)
{
    writeFixtureBundle(sourceBundle());
    Installer::installForCurrentUser();
    // The unique bus name of the running process. A restarted Fcitx 5 connects anew and gets
    // another one, so comparing owners shows whether a restart took place.
    const QString before
        = QDBusConnection::sessionBus().interface()->serviceOwner(u"org.fcitx.Fcitx5"_s);

    // Removed first so that nothing of version 1.0 is left in the bundle that is to be 2.0.
    QDir(sourceBundle()).removeRecursively();
    writeFixtureBundle(sourceBundle(), {.version = u"2.0"_s});
    Installer::installForCurrentUser();
    EXPECT_NE(
        QDBusConnection::sessionBus().interface()->serviceOwner(u"org.fcitx.Fcitx5"_s).value(),
        before);
    EXPECT_EQ(Installer::installState(), InputMethodInstallState::Installed);
    EXPECT_EQ(Installer::tisInputModeStatus().modeCount, 1);
}

TEST_F(Fcitx5RegistrationTest, BundleWithoutEngineFilesNeverReplacesAWorkingInstall)
{
    writeFixtureBundle(sourceBundle());
    Installer::installForCurrentUser();
    ASSERT_EQ(Installer::installState(), InputMethodInstallState::Installed);

    QDir(sourceBundle()).removeRecursively();
    writeFixtureBundle(
        sourceBundle(),
        {.version = u"2.0"_s, .missingFile = u"Contents/Frameworks/libvelliper_rime_core.so"_s});
    try {
        Installer::installForCurrentUser();
        // Records the failure and returns from the test; it throws nothing, so the handler below
        // does not see it.
        FAIL() << "installed an incomplete bundle";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QString::fromUtf16(Installer::kRimeRuntimeDomain));
    }
    const auto installed = Installer::inputMethodBundleMetadata(Installer::installedBundleURL());
    ASSERT_TRUE(installed);
    // Still 1.0: the incomplete 2.0 was refused before it touched the installed copy.
    EXPECT_EQ(installed->version, u"1.0"_s);
    EXPECT_TRUE(Installer::rimeRuntimeIsValid(Installer::installedBundleURL()));
    EXPECT_TRUE(Installer::tisInputModeStatus().isReady());
}

} // namespace
} // namespace velliper::test
