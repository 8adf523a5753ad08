/*
 * Tests the installer from reading a bundle's metadata to a finished installation, with a fake
 * input source registry and fixture bundles under the test's home. A case usually writes a source
 * bundle into the resource folder, runs installForCurrentUser(), and then looks at the installed
 * copy, the fake registry and the log. Tables cover damaged metadata, the install states and the
 * ways a pass can end. The shared registry, the resource folder and the step hook are global to
 * the installer, so the first two are set again before each case. The last cases use real threads
 * and processes.
 */
#include "inputmethod/InputMethodInstaller.h"

#include "InputMethodTestSupport.h"
#include "foundation/Error.h"
#include "foundation/Paths.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

using Installer = InputMethodInstaller;
using State = InputMethodInstallState;

// Base of the cases here. Its helpers are public because the tables' lambdas call them from
// outside the class, through a reference to the running test.
class InstallerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The installer reaches the registry through this global. GoogleTest builds a new fixture
        // for each test, so each one starts with its own fake.
        InputSourceRegistry::setShared(registry);
        Installer::setBundledResourcesDirectoryForTesting(resources());
    }

    static QString resources() { return currentHome() + u"/app-resources"_s; }
    static QString sourceBundle()
    {
        return resources() + u"/InputMethods/"_s + QString::fromUtf16(Installer::kBundleFileName);
    }
    // Empty when there is no readable copy, which is how the tables say that none is installed.
    static QString installedVersion()
    {
        const auto metadata = Installer::inputMethodBundleMetadata(Installer::installedBundleURL());
        return metadata ? metadata->version : QString();
    }
    // Installs version 1.0 as the working copy the cases start from.
    void installWorkingCopy()
    {
        writeFixtureBundle(sourceBundle());
        Installer::installForCurrentUser();
        // Taking the source away leaves only the installed copy, so a row decides for itself what
        // the resource folder holds. A row that adds nothing tests the missing source.
        QDir(sourceBundle()).removeRecursively();
    }
    // Hands back whatever was thrown, or null on success. An exception_ptr keeps types other than
    // Error too, and can be passed from one thread to another.
    static std::exception_ptr installError()
    {
        try {
            Installer::installForCurrentUser();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    std::shared_ptr<FakeInputSourceRegistry> registry = std::make_shared<FakeInputSourceRegistry>();
};

// The staging copy lies next to the installed one under a name with a leading dot; the legacy copy
// has a folder of its own.
TEST_F(InstallerTest, PathsLiveUnderTheUsersDataFolder)
{
    const QString data = paths::dataHome();
    EXPECT_EQ(Installer::installedBundleURL(), data + u"/Input Methods/桥岚拼音输入法.app"_s);
    EXPECT_EQ(Installer::temporaryInstallBundleURL(),
              data + u"/Input Methods/.桥岚拼音输入法.app.staging"_s);
    EXPECT_EQ(Installer::legacyBundleURL(), data + u"/Input Library/桥岚拼音输入法.app"_s);
}

// ---- metadata and checks -------------------------------------------------------------------

struct MetadataCase : NamedCase
{
    // Edits the parsed Info.json in place before it is written back.
    std::function<void(QJsonObject&)> damage;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one from InstallerTest.
class MetadataTest : public InstallerTest, public ::testing::WithParamInterface<MetadataCase>
{
};

TEST_P(MetadataTest, AnyMissingOrMistypedKeyGivesNoMetadata)
{
    writeFixtureBundle(sourceBundle());
    QFile file(sourceBundle() + u"/Contents/Info.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // The untouched bundle has to be accepted first, so that the refusal at the end can only come
    // from the damage.
    ASSERT_TRUE(Installer::inputMethodBundleMetadata(sourceBundle()).has_value());
    GetParam().damage(info);
    // Truncated because the damaged JSON can be shorter, and a tail of the old text would make it
    // unreadable for the wrong reason.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(info).toJson());
    file.close();
    EXPECT_FALSE(Installer::inputMethodBundleMetadata(sourceBundle()).has_value());
}

QJsonObject modes(const QJsonObject& info)
{
    // Returns a copy, so a caller that changes it has to store it back under the same key.
    return info.value(u"ComponentInputModeDict"_s).toObject();
}

// The mode rows break one link each: no visible mode, a visible mode that is not a string, a
// visible mode without an entry in the mode list, and a value of the wrong type for the whole
// dictionary.
INSTANTIATE_TEST_SUITE_P(
    Keys, MetadataTest,
    ::testing::Values(
        MetadataCase {{"MissingVersion"},
                      [](QJsonObject& i) { i.remove(u"CFBundleShortVersionString"_s); }},
        MetadataCase {{"BuildIsANumber"}, [](QJsonObject& i) { i[u"CFBundleVersion"_s] = 100; }},
        MetadataCase {{"MissingSourceID"}, [](QJsonObject& i) { i.remove(u"TISInputSourceID"_s); }},
        MetadataCase {{"EmptyVisibleModes"},
                      [](QJsonObject& i) {
                          QJsonObject m = modes(i);
                          m[u"tsVisibleInputModeOrderedArrayKey"_s] = QJsonArray {};
                          i[u"ComponentInputModeDict"_s] = m;
                      }},
        MetadataCase {{"VisibleModeNotAString"},
                      [](QJsonObject& i) {
                          QJsonObject m = modes(i);
                          // The array is not empty, so a check of its size alone would let this
                          // through.
                          m[u"tsVisibleInputModeOrderedArrayKey"_s] = QJsonArray {1};
                          i[u"ComponentInputModeDict"_s] = m;
                      }},
        MetadataCase {{"ModeNotInTheList"},
                      [](QJsonObject& i) {
                          QJsonObject m = modes(i);
                          // The visible mode is still named, but the list no longer describes it.
                          m[u"tsInputModeListKey"_s] = QJsonObject {};
                          i[u"ComponentInputModeDict"_s] = m;
                      }},
        MetadataCase {{"ModesNotADictionary"},
                      [](QJsonObject& i) { i[u"ComponentInputModeDict"_s] = u"x"_s; }}),
    CaseName());

TEST_F(InstallerTest, UnreadableMetadataFileGivesNoMetadata)
{
    writeFixtureBundle(sourceBundle());
    QFile file(sourceBundle() + u"/Contents/Info.json"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Valid JSON, but an array at the top where an object is needed.
    file.write("[1, 2]");
    file.close();
    EXPECT_FALSE(Installer::inputMethodBundleMetadata(sourceBundle()).has_value());
    // The bundle folder itself does not exist here; the answer is the same and nothing is thrown.
    EXPECT_FALSE(Installer::inputMethodBundleMetadata(currentHome() + u"/nothing"_s).has_value());
}

TEST_F(InstallerTest, EveryEngineFileIsRequired)
{
    // Leaves out one engine file at a time. SCOPED_TRACE puts its name into the failure message,
    // as the loop would otherwise not tell which file was missing.
    for (const QString& file : fixtureEngineFiles()) {
        SCOPED_TRACE(file.toStdString());
        const QString bundle = currentHome() + u"/check/"_s + QFileInfo(file).fileName();
        writeFixtureBundle(bundle, {.missingFile = file});
        EXPECT_FALSE(Installer::rimeRuntimeIsValid(bundle));
    }
    // The counter-check: a validator that refused everything would pass the loop above but fail
    // here.
    writeFixtureBundle(currentHome() + u"/complete"_s);
    EXPECT_TRUE(Installer::rimeRuntimeIsValid(currentHome() + u"/complete"_s));
}

TEST_F(InstallerTest, ValidationNamesWhatIsWrong)
{
    const struct
    {
        FixtureBundle bundle;
        qint64 code;
        const char* log;
    } rows[] = {
        {{.identifier = u"com.example.other"_s},
         2,
         "bundle.invalid_id reason=staged actual=com.example.other"},
        {{.modeID = u"com.velliper.inputmethod.QiaolanPinyin.wubi"_s},
         3,
         "bundle.invalid_tis_ids reason=staged"},
    };
    for (const auto& row : rows) {
        // The expected code also names the folder, so two rows with the same code would write into
        // the same bundle.
        const QString path = currentHome() + u"/validate-"_s + QString::number(row.code);
        writeFixtureBundle(path, row.bundle);
        // Declared inside the loop so that each row is checked against a capture of its own.
        LogCapture logs;
        try {
            Installer::validateInstallableBundle(path, u"staged"_s);
            // ADD_FAILURE does not leave the function, unlike FAIL, so the remaining rows still
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), QString::fromUtf16(Installer::kValidationDomain));
            EXPECT_EQ(error.code(), row.code);
        }
        EXPECT_TRUE(logs.contains(QString::fromLatin1(row.log)))
            << logs.messages().join(u'\n').toStdString();
    }
    // With no bundle at all the check ends in code 1, ahead of the identifier (2) and the mode ids
    // (3).
    try {
        Installer::validateInstallableBundle(currentHome() + u"/none"_s, u"source"_s);
        ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), u"输入法组件缺少有效 Info.plist"_s);
    }
}

// ---- install state ---------------------------------------------------------------------------

struct StateCase : NamedCase
{
    // Builds the situation on disk through the fixture and in the fake registry; it runs before
    // the state is asked for.
    std::function<void(InstallerTest&, FakeInputSourceRegistry&)> prepare;
    State expected;
    // A log line that shows which check decided, useful where several rows expect the same state.
    // Null skips the check.
    const char* log = nullptr;
};

class InstallStateTest : public InstallerTest, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(InstallStateTest, FollowsTheFirstRowThatApplies)
{
    GetParam().prepare(*this, *registry);
    // Starts after prepare(), whose own installation also writes to the log.
    LogCapture logs;
    EXPECT_EQ(Installer::installState(), GetParam().expected);
    if (GetParam().log) {
        EXPECT_TRUE(logs.contains(QString::fromLatin1(GetParam().log)))
            << logs.messages().join(u'\n').toStdString();
    }
}

// The order of the checks shows in the rows: an unreadable or absent copy is NotInstalled, a copy
// that differs from the source or is damaged is NeedsReinstall, and only a sound copy goes on to
// the registry, where trouble gives NotRegistered.
INSTANTIATE_TEST_SUITE_P(
    Rows, InstallStateTest,
    ::testing::Values(
        StateCase {{"NothingInstalled"}, [](auto&, auto&) {}, State::NotInstalled},
        StateCase {{"InstalledCopyWithoutVisibleModes"},
                   [](InstallerTest& t, auto&) {
                       t.installWorkingCopy();
                       QFile file(Installer::installedBundleURL() + u"/Contents/Info.json"_s);
                       file.open(QIODevice::ReadWrite);
                       QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
                       QJsonObject m = modes(info);
                       m[u"tsVisibleInputModeOrderedArrayKey"_s] = QJsonArray {};
                       info[u"ComponentInputModeDict"_s] = m;
                       // Emptied before writing so that no tail of the longer old text stays
                       // behind. The file is closed when the lambda returns, before the state is
                       // read.
                       file.resize(0);
                       file.write(QJsonDocument(info).toJson());
                   },
                   State::NotInstalled},
        StateCase {{"LegacyIdentifierAtTheInstalledPath"},
                   [](InstallerTest& t, auto&) {
                       // A valid source is present, so the old identifier of the installed copy is
                       // what decides.
                       writeFixtureBundle(t.sourceBundle());
                       writeFixtureBundle(Installer::installedBundleURL(),
                                          {.identifier = u"com.velliper.mac.inputmethod"_s});
                   },
                   State::NeedsReinstall},
        StateCase {{"NoResourceCopy"},
                   [](InstallerTest& t, auto&) { t.installWorkingCopy(); },
                   State::NeedsReinstall,
                   "source.not_found"},
        StateCase {{"OlderResourceCopy"},
                   [](InstallerTest& t, auto&) {
                       t.installWorkingCopy();
                       // An older source counts too: with 1.0 installed and 0.9 carried, the state
                       // still asks for a reinstall.
                       writeFixtureBundle(t.sourceBundle(), {.version = u"0.9"_s});
                   },
                   State::NeedsReinstall},
        StateCase {{"OtherBuild"},
                   [](InstallerTest& t, auto&) {
                       t.installWorkingCopy();
                       // The version stays the same and only the build differs, which is enough.
                       writeFixtureBundle(t.sourceBundle(), {.build = u"101"_s});
                   },
                   State::NeedsReinstall},
        StateCase {{"InstalledCopyMissesTheEngineLibrary"},
                   [](InstallerTest& t, auto&) {
                       t.installWorkingCopy();
                       writeFixtureBundle(t.sourceBundle());
                       // Version and build match the source here, so the missing library alone
                       // makes the difference.
                       QFile::remove(Installer::installedBundleURL()
                                     + u"/Contents/Frameworks/libvelliper_rime_core.so"_s);
                   },
                   State::NeedsReinstall},
        StateCase {{"TwoModeSources"},
                   [](InstallerTest& t, FakeInputSourceRegistry& r) {
                       t.installWorkingCopy();
                       writeFixtureBundle(t.sourceBundle());
                       // Repeats the last registered source, which is the mode. The log then
                       // counts one root and two modes, and a mode listed twice is not accepted as
                       // ready.
                       r.sources.push_back(r.sources.back());
                   },
                   State::NotRegistered,
                   "tis_check.not_ready root=1 mode=2 selectable=1"},
        StateCase {{"ServiceNotAnswering"},
                   [](InstallerTest& t, FakeInputSourceRegistry& r) {
                       t.installWorkingCopy();
                       writeFixtureBundle(t.sourceBundle());
                       // Switched off only after the installation, which itself registers and
                       // verifies through this registry.
                       r.available = false;
                   },
                   State::NotRegistered,
                   "tis_list.failed"},
        StateCase {{"Installed"},
                   [](InstallerTest& t, auto&) {
                       t.installWorkingCopy();
                       writeFixtureBundle(t.sourceBundle());
                   },
                   State::Installed}),
    CaseName());

TEST_F(InstallerTest, StateLogCountsPrefixMatchesButOwnedSourcesOnlyExactOnes)
{
    // The first id begins with our identifier but is none of our own ids; the second has nothing
    // in common with it.
    registry->sources = {
        {u"com.velliper.inputmethod.QiaolanPinyin.wubi"_s, u"other"_s, u"五笔"_s, u"inputmethod"_s,
         false, true, false},
        {u"keyboard-us"_s, u"keyboard"_s, u"US"_s, u"inputmethod"_s, true, true, true},
    };
    // Ownership needs an exact match, so even the id with our prefix is left out. The log below
    // goes by the prefix and reports one match.
    EXPECT_TRUE(Installer::ownedInputSources().empty());
    LogCapture logs;
    Installer::logTISState(u"probe"_s);
    EXPECT_TRUE(logs.contains(
        u"tis_state.source reason=probe id=com.velliper.inputmethod.QiaolanPinyin.wubi"_s));
    EXPECT_TRUE(logs.contains(u"tis_state.done reason=probe matches=1 current_id=none"_s));
}

// ---- installation ----------------------------------------------------------------------------

struct InstallCase : NamedCase
{
    std::function<void(InstallerTest&, FakeInputSourceRegistry&)> prepare;
    // Otherwise the summary that installFailureSummary() must give for the error.
    const char* label; // empty: the pass succeeds
    QString versionAfter; // installed version afterwards; empty: none installed
    const char* log = nullptr;
};

class InstallPassTest : public InstallerTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P(InstallPassTest, LeavesTheExpectedCopyAndNoStaging)
{
    const InstallCase& row = GetParam();
    // Preparation may install a first copy, so the log capture starts after it and sees the tested
    // pass alone.
    row.prepare(*this, *registry);
    LogCapture logs;
    const std::exception_ptr error = installError();
    if (QString::fromUtf8(row.label).isEmpty()) {
        EXPECT_FALSE(error) << describeDiagnosticError(error).toStdString();
        // A pass that reports success must also satisfy the separate state check.
        EXPECT_EQ(Installer::installState(), State::Installed);
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(Installer::installFailureSummary(error), QString::fromUtf8(row.label))
            << describeDiagnosticError(error).toStdString();
    }
    EXPECT_EQ(installedVersion(), row.versionAfter);
    // Holds for failed passes as well: no staging copy may be left, and the running flag has to be
    // cleared.
    EXPECT_FALSE(QFileInfo::exists(Installer::temporaryInstallBundleURL()));
    EXPECT_FALSE(Installer::isInstallInProgress());
    if (row.log) {
        EXPECT_TRUE(logs.contains(QString::fromUtf8(row.log)))
            << logs.messages().join(u'\n').toStdString();
    }
}

// The default 2.0 differs from the 1.0 of installWorkingCopy(), so the installed version tells
// afterwards which copy is in place.
void newSource(InstallerTest& t, FixtureBundle bundle = {.version = u"2.0"_s})
{
    writeFixtureBundle(t.sourceBundle(), bundle);
}

// The version afterwards shows how far a pass came. Failures up to and including the replace step
// keep 1.0, while a refused registration or a failed verification comes later and leaves 2.0 in
// place without rolling back.
INSTANTIATE_TEST_SUITE_P(
    Steps, InstallPassTest,
    ::testing::Values(
        InstallCase {{"FreshInstall"},
                     [](InstallerTest& t, auto&) { newSource(t); },
                     "",
                     u"2.0"_s,
                     "install.verified tis_selectable=1"},
        InstallCase {{"Upgrade"},
                     [](InstallerTest& t, auto&) {
                         t.installWorkingCopy();
                         newSource(t);
                     },
                     "",
                     u"2.0"_s,
                     "install.replace.done"},
        InstallCase {{"LeftoverStagingCopy"},
                     [](InstallerTest& t, auto&) {
                         // Stands for what an interrupted pass leaves behind. Its 0.1 must not end
                         // up as the installed version.
                         writeFixtureBundle(Installer::temporaryInstallBundleURL(),
                                            {.version = u"0.1"_s});
                         newSource(t);
                     },
                     "",
                     u"2.0"_s,
                     "install.remove_stale_staging"},
        InstallCase {{"NoResourceCopy"},
                     [](InstallerTest& t, auto&) { t.installWorkingCopy(); },
                     "安装失败：文件",
                     u"1.0"_s,
                     "source.not_found"},
        InstallCase {{"WrongIdentifier"},
                     [](InstallerTest& t, auto&) {
                         t.installWorkingCopy();
                         // A bundle with a foreign identifier ends with the same summary as a
                         // missing source, the one for files, and not with the one for an invalid
                         // component as the wrong mode id does.
                         newSource(t, {.identifier = u"com.example.other"_s, .version = u"2.0"_s});
                     },
                     "安装失败：文件",
                     u"1.0"_s},
        InstallCase {{"WrongModeID"},
                     [](InstallerTest& t, auto&) {
                         t.installWorkingCopy();
                         newSource(t,
                                   {.modeID = u"com.velliper.inputmethod.QiaolanPinyin.x"_s,
                                    .version = u"2.0"_s});
                     },
                     "安装失败：组件",
                     u"1.0"_s,
                     "bundle.invalid_tis_ids reason=source"},
        InstallCase {{"MissingEngineFile"},
                     [](InstallerTest& t, auto&) {
                         t.installWorkingCopy();
                         // Identifier and modes are in order here, so the pass gets as far as the
                         // engine check and fails there.
                         newSource(
                             t,
                             {.version = u"2.0"_s,
                              .missingFile = u"Contents/Resources/rime-runtime-manifest.json"_s});
                     },
                     "安装失败：引擎",
                     u"1.0"_s,
                     "rime_runtime.validate.failed"},
        InstallCase {{"FailingReplace"},
                     [](InstallerTest& t, auto&) {
                         t.installWorkingCopy();
                         newSource(t);
                         // The hook is called with the name of a step, and throwing from it makes
                         // that step fail. By then the new copy is staged, so the pass has to
                         // remove it and keep 1.0.
                         Installer::setStepHookForTesting([](const QString& step) {
                             if (step == u"replace")
                                 throw Error(QString::fromUtf16(kCocoaErrorDomain), 512);
                         });
                     },
                     "安装失败：文件",
                     u"1.0"_s,
                     "install.remove_staging"},
        InstallCase {{"RegistrationRefused"},
                     [](InstallerTest& t, FakeInputSourceRegistry& r) {
                         newSource(t);
                         // The fake's answer to a registration; it reappears as status=2 in the
                         // log.
                         r.status = 2;
                     },
                     "安装失败：注册",
                     u"2.0"_s,
                     "tis_register.done status=2"},
        InstallCase {{"ModeNotSelectable"},
                     [](InstallerTest& t, FakeInputSourceRegistry& r) {
                         newSource(t);
                         // Registration itself succeeds, and only the verification after it finds
                         // the mode unusable.
                         r.registeredModeSelectable = false;
                     },
                     "安装失败：系统缓存",
                     u"2.0"_s,
                     "tis_state.done reason=verify_failed"}),
    CaseName());

TEST_F(InstallerTest, VerificationErrorCarriesTheStatus)
{
    writeFixtureBundle(sourceBundle());
    registry->registeredModeSelectable = false;
    try {
        Installer::installForCurrentUser();
        FAIL() << "installed";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), u"输入法安装后未被系统登记为可添加输入源"_s);
        // One root and one mode are what a good installation has as well, so modeSelectable is the
        // only value here that explains the failure.
        EXPECT_EQ(error.userInfo.value(u"rootCount"_s).toLongLong(), 1);
        EXPECT_EQ(error.userInfo.value(u"modeCount"_s).toLongLong(), 1);
        EXPECT_EQ(error.userInfo.value(u"modeSelectable"_s).toBool(), false);
    }
}

TEST_F(InstallerTest, RegistrationNamesTheInstalledLibrary)
{
    writeFixtureBundle(sourceBundle(), {.version = u"3.1"_s, .build = u"7"_s});
    Installer::installForCurrentUser();
    // Has to stop the test if the list is empty, since front() follows.
    ASSERT_EQ(registry->registrations.size(), 1u);
    const InputMethodRegistration& r = registry->registrations.front();
    EXPECT_EQ(r.addonName, u"com.velliper.inputmethod.QiaolanPinyin"_s);
    EXPECT_EQ(r.inputMethodName, u"com.velliper.inputmethod.QiaolanPinyin.pinyin"_s);
    // The path ends in the bare library name, without a file suffix.
    EXPECT_EQ(r.libraryPath,
              Installer::installedBundleURL() + u"/Contents/Frameworks/libvelliper_fcitx5_addon"_s);
    // Version and build are joined into one text: 3.1 and 7 become "3.1 (7)".
    EXPECT_EQ(r.version, u"3.1 (7)"_s);
}

TEST_F(InstallerTest, LegacyCopyIsRemovedOnlyWhenItIsOurs)
{
    const QString legacy = Installer::legacyBundleURL();
    // This old identifier counts as ours, so a successful installation clears the copy away.
    writeFixtureBundle(legacy, {.identifier = u"com.velliper.mac.inputmethod"_s});
    writeFixtureBundle(sourceBundle());
    Installer::installForCurrentUser();
    EXPECT_FALSE(QFileInfo::exists(legacy));

    // The same path with someone else's identifier: the second installation succeeds too but must
    // leave that bundle alone.
    writeFixtureBundle(legacy, {.identifier = u"com.example.someone"_s});
    Installer::installForCurrentUser();
    EXPECT_TRUE(QFileInfo::exists(legacy + u"/Contents/Info.json"_s));
}

TEST_F(InstallerTest, FailureSummariesFollowTheDomain)
{
    // The domain alone picks the summary. An Error with an unknown domain and an exception that is
    // no Error at all both fall back to the one for the system.
    const std::pair<std::exception_ptr, QString> rows[] = {
        {std::make_exception_ptr(Error(QString::fromUtf16(Installer::kValidationDomain), 1)),
         u"安装失败：组件"_s},
        {std::make_exception_ptr(Error(QString::fromUtf16(Installer::kRegisterDomain), 2)),
         u"安装失败：注册"_s},
        {std::make_exception_ptr(Error(QString::fromUtf16(Installer::kRimeRuntimeDomain), 1)),
         u"安装失败：引擎"_s},
        {std::make_exception_ptr(Error(QString::fromUtf16(Installer::kVerificationDomain), 1)),
         u"安装失败：系统缓存"_s},
        {std::make_exception_ptr(Error(QString::fromUtf16(kCocoaErrorDomain), 4)),
         u"安装失败：文件"_s},
        {std::make_exception_ptr(Error(u"Other"_s, 4)), u"安装失败：系统"_s},
        {std::make_exception_ptr(std::runtime_error("x")), u"安装失败：系统"_s},
    };
    for (const auto& [error, label] : rows)
        EXPECT_EQ(Installer::installFailureSummary(error), label);
}

// The words a user reads in the terminal: what is missing or could not be written, with its path
// or the Fcitx 5 step, never an error domain.
TEST_F(InstallerTest, FailureDescriptionsSpeakOfTheFilesAndFcitx5)
{
    // This error comes from a real pass, as the resource folder holds no bundle in this test. The
    // other rows are built by hand.
    const std::exception_ptr missingSource = installError();
    ASSERT_TRUE(missingSource) << "no bundle is carried";
    // Builds a file error with the path in its userInfo, from where the description takes it.
    const auto fileError = [](qint64 code) {
        Error error(QString::fromUtf16(kCocoaErrorDomain), code, u"文件操作失败"_s);
        error.userInfo.insert(u"NSFilePath"_s, u"/home/u/.local/share/Input Methods"_s);
        return std::make_exception_ptr(error);
    };
    const auto error = [](const char16_t* domain, qint64 code) {
        return std::make_exception_ptr(Error(QString::fromUtf16(domain), code));
    };
    // Unlike the summaries, the descriptions also look at the code: in the file domain 513 speaks
    // of permission, 640 of disk space and 512 of a plain write failure. Registration has separate
    // words for 1, 2 and 3.
    const std::pair<std::exception_ptr, QString> rows[] = {
        {missingSource,
         u"没有找到配套输入法 "_s + resources()
             + u"/InputMethods/桥岚拼音输入法.app。配套输入法是单独发布的程序，不包含在本软件包中"_s},
        {fileError(513), u"没有权限写入 /home/u/.local/share/Input Methods"_s},
        {fileError(640), u"磁盘空间不足，无法写入 /home/u/.local/share/Input Methods"_s},
        {fileError(512), u"无法写入 /home/u/.local/share/Input Methods"_s},
        {error(Installer::kValidationDomain, 3),
         u"配套输入法的组件无效（Contents/Info.json 缺失，或其中的标识不符）"_s},
        {error(Installer::kRegisterDomain, 1), u"无法写入 Fcitx 5 的输入法配置文件"_s},
        {error(Installer::kRegisterDomain, 2), u"Fcitx 5 没有重新读取输入法配置"_s},
        {error(Installer::kRegisterDomain, 3), u"Fcitx 5 重启后没有恢复运行"_s},
        {error(Installer::kVerificationDomain, 1),
         u"Fcitx 5 没有列出刚安装的输入法；请确认 Fcitx 5 正在运行后再试"_s},
        {error(Installer::kRimeRuntimeDomain, 1), u"输入法缺少 Rime 候选引擎资源"_s},
        {std::make_exception_ptr(std::runtime_error("x")), u"发生意外错误，详见日志"_s},
    };
    for (const auto& [failure, words] : rows)
        EXPECT_EQ(Installer::installFailureDescription(failure), words);
}

TEST_F(InstallerTest, SecondCallJoinsTheRunningPass)
{
    writeFixtureBundle(sourceBundle());
    std::atomic<int> passes {0};
    std::atomic<bool> release {false};
    // Holds the first pass at the stage step until released, then lets it fail, so that both
    // callers have an error to compare. The hook refers to local variables and must be reset
    // before they go out of scope.
    Installer::setStepHookForTesting([&](const QString& step) {
        if (step != u"stage")
            return;
        ++passes;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 640);
    });
    std::exception_ptr first;
    std::exception_ptr second;
    std::thread a([&] { first = installError(); });
    // The second thread starts only once the first is inside the pass; otherwise either of them
    // could be the one that runs it.
    ASSERT_TRUE(waitUntil([&] { return passes == 1; }));
    std::atomic<bool> secondDone {false};
    std::thread b([&] {
        second = installError();
        secondDone = true;
    });
    // Gives the second call time to come back early if it did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Installer::isInstallInProgress());
    EXPECT_FALSE(secondDone.load()) << "the second call did not wait for the running pass";
    release = true;
    // After both joins the two exception pointers can be read here without a lock.
    a.join();
    b.join();
    // The second call never reached the stage step itself, yet it reports the same code 640 as the
    // pass it joined.
    EXPECT_EQ(passes.load(), 1);
    ASSERT_TRUE(first && second);
    const auto code = [](std::exception_ptr e) {
        return visitException(e, [](const std::exception& x) { return errorCode(x); });
    };
    EXPECT_EQ(code(first), 640);
    EXPECT_EQ(code(second), 640);
    EXPECT_FALSE(Installer::isInstallInProgress());

    // The next call after the pass is a pass of its own.
    Installer::setStepHookForTesting(nullptr);
    // Null means success. The earlier failure is handed to the callers that waited for it and is
    // not kept for later ones.
    EXPECT_FALSE(installError());
}

// The parameter says whether the helper process ignores SIGTERM.
class TerminationTest : public InstallerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(TerminationTest, StopsTheBundlesOwnProcesses)
{
    const bool ignoresTerm = GetParam();
    installWorkingCopy();
    // The bundle keeps the folder layout it is shipped in.
    const QString executable = Installer::installedBundleURL() + u"/Contents/MacOS/helper"_s;
    // QFile::copy does not create folders, so the path has to exist first.
    QDir().mkpath(QFileInfo(executable).path());
    // A copy of sleep inside the bundle gives a process whose executable belongs to the installed
    // input method.
    ASSERT_TRUE(QFile::copy(u"/bin/sleep"_s, executable));
    QProcess helper;
    helper.setProgram(executable);
    // Sixty seconds is far longer than the wait further down, so a helper that ends in time was
    // stopped and did not simply run out.
    helper.setArguments({u"60"_s});
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so
    // sleep itself then takes no notice of SIGTERM.
    if (ignoresTerm)
        helper.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
    helper.start();
    ASSERT_TRUE(helper.waitForStarted());
    writeFixtureBundle(sourceBundle(), {.version = u"2.0"_s});

    LogCapture logs;
    Installer::installForCurrentUser();
    // Also collects the child process, which this test started and the installer did not.
    EXPECT_TRUE(helper.waitForFinished(3000));
    EXPECT_TRUE(logs.contains(u"running_input_method.terminate count=1"_s));
    // A helper that obeys SIGTERM ends with the done line; one that ignores it has to be forced,
    // which logs its pid.
    EXPECT_TRUE(logs.contains(ignoresTerm ? u"running_input_method.force_terminate pid="_s
                                          : u"running_input_method.terminate.done"_s))
        << logs.messages().join(u'\n').toStdString();
    EXPECT_EQ(installedVersion(), u"2.0"_s);
}

// The function gives the two runs readable names in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Helper, TerminationTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "IgnoresTerm" : "QuitsOnTerm";
                         });

// On a first installation no process runs from the bundle, and the log says so instead of
// reporting a termination.
TEST_F(InstallerTest, NoRunningProcessIsLogged)
{
    writeFixtureBundle(sourceBundle());
    LogCapture logs;
    Installer::installForCurrentUser();
    EXPECT_TRUE(logs.contains(u"running_input_method.none"_s));
}

} // namespace
} // namespace velliper::test
