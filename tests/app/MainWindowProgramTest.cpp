// The real `velliper` program's main window against the stand-in service: the diagnostic report
// from the sign-in overlay and from the settings footer (a ZIP archive handed to the mail
// composer, its path where the user clicked when no mail program takes it, or the failure text
// there); sign-in through the overlay (the account's data pulled at once, a refused one a warning
// in the terminal and the log); its controls found through the accessibility bus, clicked and
// typed into; and the route probe asked for when a window of the program becomes active again
// after the last probe went stale.
#include "ProgramAccessibility.h"
#include "ProgramTestSupport.h"
#include "account/AccountSyncRecords.h"
#include "core/RouteState.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/FavoriteShortcut.h"
#include "dictionary/SharedDictionaryModel.h"
#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "platform/ModelContext.h"
#include "records/DiagnosticVoiceStore.h"
#include "support/AccessibilityTree.h"
#include "support/TextTargetWindow.h"
#include "support/XTestKeyboard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace velliper {
namespace {

constexpr auto kReportFailure = u"诊断日志生成失败";

// Stand-ins of desktop programs, first on PATH while it lives (set before the program starts).
class ProgramsOnPath
{
public:
    // Each program's name and its shell script.
    explicit ProgramsOnPath(const QList<std::pair<QString, QByteArray>>& scripts)
    {
        for (const auto& [name, script] : scripts)
            write(name, script);
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_folder.path()) + ':' + m_path);
    }
    ~ProgramsOnPath() { qputenv("PATH", m_path); }

    QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    void write(const QString& name, const QByteArray& script)
    {
        QFile file(m_folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_folder;
    QByteArray m_path;
};

// The desktop's mail tools: the mail handler takes attachments, and the composer writes the
// arguments it was started with, one a line, to `composed`.
class MailComposerStandIn
{
public:
    // The composer's arguments; empty until it ran.
    QStringList composed() const
    {
        QFile file(m_programs.filePath(u"xdg-email.args"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    ProgramsOnPath m_programs {{
        {u"xdg-mime"_s, "#!/bin/sh\necho thunderbird.desktop\n"},
        {u"xdg-email"_s,
         "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"},
    }};
};

// `unzip` run on an archive: its output, or nothing when it failed.
std::optional<QByteArray> unzip(const QStringList& arguments)
{
    QProcess process;
    process.start(u"unzip"_s, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "unzip " << arguments.join(u' ').toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

class MainWindowProgramTest : public test::StandInProgramFixture
{
protected:
    // Clicks the showing push button named `name` (the overlay's title shares the name "登录").
    bool clickButton(qint64 pid, const QString& name)
    {
        return test::waitUntil(
            [&] {
                const auto window = test::accessibleWindow(pid, u"桥岚输入法"_s);
                const test::AccessibleNode* button
                    = !window ? nullptr : window->find([&](const auto& n) {
                          return n.role == u"push button" && n.name == name && n.showing
                              && n.extents;
                      });
                if (!button)
                    return false;
                x11.click(button->extents->center());
                return true;
            },
            20000);
    }

    // The showing element right before the showing push button `button` among its siblings (an
    // overlay's field comes right before its action); none while there is none.
    static std::optional<QRect> elementBefore(const test::AccessibleNode& node,
                                              const QString& button)
    {
        const test::AccessibleNode* previous = nullptr;
        for (const test::AccessibleNode& child : node.children) {
            if (!child.showing)
                continue;
            if (child.role == u"push button" && child.name == button && previous)
                return previous->extents;
            if (const auto found = elementBefore(child, button))
                return found;
            previous = &child;
        }
        return std::nullopt;
    }

    // Clicks into the overlay's field that comes before the button `button`, once it stays in
    // place, and types `text`.
    void typeInto(qint64 pid, const QString& button, const QString& text)
    {
        const auto field = [&]() -> std::optional<QRect> {
            const auto window = test::accessibleWindow(pid, u"桥岚输入法"_s);
            return window ? elementBefore(*window, button) : std::nullopt;
        };
        std::optional<QRect> at;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const auto before = field();
                QTest::qWait(200);
                at = field();
                return at && at == before;
            },
            20000))
            << "no field before " << button.toStdString();
        x11.click(at->center());
        test::XTestKeyboard keyboard;
        ASSERT_TRUE(keyboard.isOpen());
        ASSERT_TRUE(keyboard.type(text));
    }

    // Signs in through the sign-in overlay as a user does: the identifier, "继续", the password,
    // "登录".
    void signInThroughTheOverlay(test::Program& program, const QString& identifier,
                                 const QString& password)
    {
        typeInto(program.pid(), u"继续"_s, identifier);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(clickButton(program.pid(), u"继续"_s));
        typeInto(program.pid(), u"登录"_s, password);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(clickButton(program.pid(), u"登录"_s));
    }

    // The program with its main window active, and its controls on the accessibility bus.
    std::unique_ptr<test::Program> launch()
    {
        auto program = std::make_unique<test::Program>(QStringList {}, bundle->program());
        EXPECT_TRUE(test::waitUntil([&] { return activeWindowPid() == program->pid(); }, 20000))
            << program->output().toStdString();
        return program;
    }

    bool clickLabelled(test::ProgramAccessibility& controls, const QString& name)
    {
        return test::clickLabelled(controls, x11, name);
    }
};

// Signed out, the sign-in overlay's link writes the report with the diagnostic recordings and
// hands it to the mail composer.
TEST_F(MainWindowProgramTest, TheSignInOverlaysReportGoesToTheMailComposer)
{
    AppGroupAccountSessionProvider::shared()->signOut();
    UserDefaults::appGroupOrStandard().synchronize();
    // One dictation's recordings, as the program keeps them after a dictation.
    DiagnosticVoiceStore voices(DiagnosticVoiceStore::defaultDirectory());
    voices.save(QByteArray(32000, '\x01'), QByteArray(16000, '\x02'), u"mac"_s, u"mac_voice"_s,
                u"session-1"_s, VoiceOutputMode::OralTranscript, QString(), u"原文"_s, u"成文"_s);
    const QList<DiagnosticVoiceItem> recordings = voices.items(20);
    ASSERT_EQ(recordings.size(), 1);
    ASSERT_TRUE(recordings[0].processedAudioFilename);

    MailComposerStandIn composer;
    const auto program = launch();
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(clickLabelled(controls, u"登录失败？发送诊断日志"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();

    QStringList arguments;
    ASSERT_TRUE(test::waitUntil([&] { return !(arguments = composer.composed()).isEmpty(); }))
        << program->output().toStdString();
    const qsizetype attach = arguments.indexOf(u"--attach"_s);
    ASSERT_GE(attach, 0) << arguments.join(u' ').toStdString();
    const QString archive = arguments.value(attach + 1);
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith(u"桥岚输入法诊断日志-"_s))
        << archive.toStdString();
    EXPECT_EQ(arguments.value(arguments.indexOf(u"--subject"_s) + 1), u"桥岚输入法诊断日志"_s);

    ASSERT_TRUE(unzip({u"-tq"_s, archive})) << "every entry's checksum holds";
    const auto names = unzip({u"-Z1"_s, archive});
    ASSERT_TRUE(names);
    EXPECT_EQ(QString::fromUtf8(*names).split(u'\n', Qt::SkipEmptyParts),
              (QStringList {u"diagnostic.json"_s, u"audio/"_s + recordings[0].audioFilename,
                            u"audio/"_s + *recordings[0].processedAudioFilename}));
    const auto json = unzip({u"-p"_s, archive, u"diagnostic.json"_s});
    ASSERT_TRUE(json);
    const QJsonObject report = QJsonDocument::fromJson(*json).object();
    EXPECT_EQ(report.value(u"diagnostic_schema"_s).toString(), u"mac.local_report.v2"_s);
    EXPECT_EQ(report.value(u"diagnostic_voice"_s).toArray().size(), 1);
    EXPECT_FALSE(report.value(u"account"_s).toObject().value(u"signed_in"_s).toBool());
    // The report's own event is recorded before the report is written: it is queued there, or an
    // upload under way took it to the service already.
    bool reported = false;
    for (const QJsonValue& event :
         report.value(u"telemetry"_s).toObject().value(u"events"_s).toArray())
        reported = reported || event.toObject().value(u"event_type"_s) == u"diagnostic_report"_s;
    for (const test::StandInRequest& upload :
         service.requests(u"POST"_s, u"api/telemetry/events"_s))
        reported = reported || upload.body.contains("\"diagnostic_report\"");
    EXPECT_TRUE(reported);
    EXPECT_FALSE(controls.shows(QString::fromUtf16(kReportFailure)));
}

// With neither a mail program nor a file manager, the overlay's report still writes the archive
// and says where it is, below the link the user clicked.
TEST_F(MainWindowProgramTest, WithoutAMailProgramTheOverlaySaysWhereTheReportIs)
{
    AppGroupAccountSessionProvider::shared()->signOut();
    UserDefaults::appGroupOrStandard().synchronize();
    // Neither a mail program (the handler query answers nothing) nor a file manager (the folder
    // opener fails, and none answers on the test session's bus).
    const ProgramsOnPath desktop(
        {{u"xdg-mime"_s, "#!/bin/sh\nexit 0\n"}, {u"xdg-open"_s, "#!/bin/sh\nexit 3\n"}});
    const auto program = launch();
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(clickLabelled(controls, u"登录失败？发送诊断日志"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();

    const QRegularExpression saved(
        u"^诊断日志已保存到 (/.+\\.zip)，请作为附件发送至 support@norvessa\\.com$"_s);
    QString archive;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const QString& label : controls.shownLabels()) {
                if (const auto match = saved.match(label); match.hasMatch())
                    archive = match.captured(1);
            }
            return !archive.isEmpty();
        },
        20000))
        << controls.shownLabels().join(u" | "_s).toStdString() << "\n"
        << program->output().toStdString();
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith(u"桥岚输入法诊断日志-"_s));
    EXPECT_TRUE(unzip({u"-tq"_s, archive})) << "a whole archive at the path said";
    EXPECT_FALSE(controls.shows(QString::fromUtf16(kReportFailure)));
}

// A sign-in through the overlay pulls what the account holds at once: on a new machine the first
// dictation already has the user's dictionary and memories.
TEST_F(MainWindowProgramTest, ASignInThroughTheOverlayPullsTheAccountsData)
{
    AppGroupAccountSessionProvider::shared()->signOut();
    UserDefaults::appGroupOrStandard().synchronize();
    const double now = double(QDateTime::currentSecsSinceEpoch());
    AccountDictionaryEntryDTO word;
    word.id = uuidString(QUuid::createUuid());
    word.text = u"桥岚拼音"_s;
    word.modifiedAt = now;
    AccountFavoriteShortcutDTO memory;
    memory.id = uuidString(QUuid::createUuid());
    memory.modifier = u"我的"_s;
    memory.subject = u"邮箱"_s;
    memory.content = u"li@velliper.example"_s;
    memory.kind = u"manualText"_s;
    memory.createdAt = now;
    memory.modifiedAt = now;
    const auto answer = [](const QJsonObject& object) {
        return test::ScriptedResponse {200,
                                       {{"Content-Type", "application/json"}},
                                       QJsonDocument(object).toJson(QJsonDocument::Compact)};
    };
    service.setRoute(u"GET"_s, u"api/account/dictionary/changes"_s,
                     answer(AccountDictionaryChangesDTO {{word}, 1}.toJson()));
    service.setRoute(u"GET"_s, u"api/account/favorite-shortcuts/changes"_s,
                     answer(AccountFavoriteShortcutChangesDTO {{memory}, 1}.toJson()));

    const auto program = launch();
    signInThroughTheOverlay(*program, QString::fromUtf16(test::StandInTestAccount::kPhone),
                            QString::fromUtf16(test::StandInTestAccount::kPassword));
    ASSERT_FALSE(HasFatalFailure());

    const auto stored = [&] {
        ModelContext context(SharedDictionaryModel::makeContainer());
        bool hasWord = false;
        bool hasMemory = false;
        for (const auto& entry : context.fetch<DictionaryEntry>())
            hasWord = hasWord || uuidString(entry->id) == word.id;
        for (const auto& shortcut : context.fetch<FavoriteShortcut>())
            hasMemory = hasMemory || uuidString(shortcut->id) == memory.id;
        return hasWord && hasMemory;
    };
    EXPECT_TRUE(test::waitUntil(stored, 20000))
        << "pulled without another action: " << program->output().toStdString();
}

// A refused sign-in is a warning in the terminal and in the log file, with the kind of failure and
// neither the identifier nor the password.
TEST_F(MainWindowProgramTest, ARefusedSignInIsAWarningInTheTerminalAndTheLog)
{
    AppGroupAccountSessionProvider::shared()->signOut();
    UserDefaults::appGroupOrStandard().synchronize();
    test::Program program({}, bundle->program(), {}, /*verbose=*/false);
    ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program.pid(); }, 20000))
        << program.output().toStdString();
    const QString phone = QString::fromUtf16(test::StandInTestAccount::kPhone);
    const QString wrong = u"not-the-password"_s;
    signInThroughTheOverlay(program, phone, wrong);
    ASSERT_FALSE(HasFatalFailure());

    const QString warning
        = u"warning MainWindow: [Account] password_login.failed source=login_overlay "
          u"kind=server status=401"_s;
    ASSERT_TRUE(program.waitForOutput(warning)) << program.output().toStdString();
    QFile log(qEnvironmentVariable("XDG_STATE_HOME") + u"/桥岚输入法/velliper.log"_s);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(u"warning MainWindow: [Account] password_login.failed"_s));
    for (const QString& secret : {phone, wrong}) {
        EXPECT_FALSE(program.output().contains(secret)) << secret.toStdString();
        EXPECT_FALSE(logged.contains(secret)) << secret.toStdString();
    }
}

// When the archive cannot be written, the settings footer's report shows the failure text on the
// page and opens no composer.
TEST_F(MainWindowProgramTest, TheSettingsFootersReportShowsItsFailureOnThePage)
{
    // A file where the reports' folder would be: the folder cannot be made.
    const QString temporary = paths::privateTemporaryDirectory();
    ASSERT_FALSE(temporary.isEmpty());
    QFile blocker(temporary + u"/VelliperDiagnostics"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MailComposerStandIn composer;
    const auto program = launch();
    test::ProgramAccessibility controls(program->pid());
    ASSERT_TRUE(clickLabelled(controls, u"设置"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();
    // The page first asks once for the typing memory's consent.
    ASSERT_TRUE(clickLabelled(controls, u"保持关闭"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !controls.shows(u"保持关闭"_s); }));
    ASSERT_TRUE(clickLabelled(controls, u"一键报障"_s))
        << controls.shownLabels().join(u" | "_s).toStdString();
    EXPECT_TRUE(
        test::waitUntil([&] { return controls.shows(QString::fromUtf16(kReportFailure)); }, 20000))
        << controls.shownLabels().join(u" | "_s).toStdString() << "\n"
        << program->output().toStdString();
    EXPECT_TRUE(composer.composed().isEmpty());
}

// A main window the user closes as soon as it shows stays closed: the check for a launch window
// that never appeared does not bring it back (over the window the user turned to).
TEST_F(MainWindowProgramTest, AWindowClosedRightAfterLaunchStaysClosed)
{
    const auto program = launch();
    const quint64 window = x11.activeWindow();
    ASSERT_NE(window, 0u);
    x11.closeWindow(window);
    ASSERT_TRUE(program->waitForOutput(u"main window closed: its scene and pages released"_s))
        << program->output().toStdString();
    // Past the check's delay, counted from the launch.
    EXPECT_FALSE(program->waitForOutput(u"showing the fallback window"_s, 1500))
        << program->output().toStdString();
    EXPECT_NE(activeWindowPid(), program->pid());
}

// A window of the program becoming active again after more than 120 s asks for a route probe with
// the reason "lifecycle_stale" (under the automatic policy, the default).
TEST_F(MainWindowProgramTest, BecomingActiveAfterAStaleProbeProbesTheRoute)
{
    UserDefaults& settings = UserDefaults::appGroupOrStandard();
    const auto stored = [&](auto key) {
        settings.synchronize();
        return key.value(settings);
    };
    const auto program = launch();
    ASSERT_TRUE(
        test::waitUntil([&] { return stored(RouteStateKeys::lastProbeAt).value_or(0) > 0; }, 20000))
        << "the launch probe is stored: " << program->output().toStdString();
    auto other = test::TextTargetWindow::start();
    ASSERT_NE(other, nullptr);

    // Another window takes the focus; the stored probe is made older than the limit, as if the
    // user came back after a while; then the user opens the program again. A probe that another
    // cause started first (a request of the window's refresh) would take the turn: try again.
    bool probed = false;
    for (int attempt = 0; attempt < 3 && !probed; ++attempt) {
        other->activate();
        ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == other->pid(); }, 10000));
        RouteStateKeys::lastProbeAt.set(settings, double(QDateTime::currentSecsSinceEpoch() - 121));
        ASSERT_TRUE(settings.synchronize());
        const qsizetype probes = service.requests(u"GET"_s, u"healthz"_s).size();

        test::Program again({}, bundle->program());
        ASSERT_TRUE(again.waitForExit());
        ASSERT_TRUE(test::waitUntil([&] { return activeWindowPid() == program->pid(); }, 10000));
        probed = test::waitUntil(
            [&] {
                return stored(RouteStateKeys::lastSwitchReason).endsWith(u"_lifecycle_stale"_s);
            },
            10000);
        if (probed) {
            EXPECT_GT(service.requests(u"GET"_s, u"healthz"_s).size(), probes);
        }
    }
    EXPECT_TRUE(probed) << "last reason: " << stored(RouteStateKeys::lastSwitchReason).toStdString()
                        << "\n"
                        << program->output().toStdString();
}

} // namespace
} // namespace velliper
