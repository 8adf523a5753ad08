// The desktop backends the report hands its file to, and the proxy settings it summarises: real
// D-Bus (a private bus with a file manager of the test's own), real GSettings (the key-file
// backend) and stand-in xdg-utils programs that write down how they were called.
#include "RecordsTestSupport.h"
#include "platform/desktop/DesktopProxySettings.h"
#include "platform/desktop/XdgDesktopSharing.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

using namespace velliper;
using test::caseFolder;
using test::readBytes;
using test::writeBytes;

namespace {

// A program that writes its arguments, one a line, to `<name>.args`, prints `output` and exits
// with `status`.
QString standInProgram(const QString& name, const QByteArray& output = {}, int status = 0)
{
    const QString path = caseFolder(QStringLiteral("bin/") + name);
    // The script has this path written into it, and argumentsOf() derives the same one from the
    // program's path, so the suffix must stay equal in both places.
    const QByteArray args = (path + QStringLiteral(".args")).toUtf8();
    // Written aside and renamed: the test polls for the file and must never see it half written.
    writeBytes(path,
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + args
                   + ".part\"\nmv \"" + args + ".part\" \"" + args + "\"\nprintf '%s' '" + output
                   + "'\nexit " + QByteArray::number(status) + "\n");
    // A freshly written file is not executable and could not be started. The shell also has to
    // read the script, so the execute bit alone would not do.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList argumentsOf(const QString& program)
{
    const QString path = program + QStringLiteral(".args");
    test::waitUntil([&] { return QFile::exists(path); }, 10000);
    QString text = QString::fromUtf8(readBytes(path));
    // Only the line break after the last argument goes. Left in, it would add an empty entry to
    // the list, while an argument that is itself empty still counts: "a\n\n" becomes "a\n" and
    // splits into "a" and "".
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

// The object behind the bus name in the reveal test. The class info gives its slots the interface
// name that callers ask for, and the slot's own name is the D-Bus method name, so neither can be
// renamed freely. Having Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class FileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Appended to in the thread the object lives in, which is the test's thread, so the test can
    // look at it while it waits.
    QStringList shown;

public Q_SLOTS:
    // The parameter types make up the D-Bus signature, a string list and a string. The second
    // parameter has to stay although its value is not needed, or calls would no longer match.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

} // namespace

struct HandlerCase
{
    const char* handler;
    bool takes;
};

class MailHandlerTest : public ::testing::TestWithParam<HandlerCase>
{
};

TEST_P(MailHandlerTest, TakesAttachments)
{
    EXPECT_EQ(XdgDesktopSharing::takesAttachments(QString::fromLatin1(GetParam().handler)),
              GetParam().takes)
        << GetParam().handler;
}

// The names come as desktop file ids in several shapes: plain, in reverse domain form, with
// capitals and with a version digit as in kmail2. Browsers can be registered for mailto links as
// well, for web mail, and must be told apart. The empty name stands for a system with no handler
// set.
INSTANTIATE_TEST_SUITE_P(Handlers, MailHandlerTest,
                         ::testing::Values(HandlerCase {"thunderbird.desktop", true},
                                           HandlerCase {"org.mozilla.Thunderbird.desktop", true},
                                           HandlerCase {"org.gnome.Evolution.desktop", true},
                                           HandlerCase {"org.kde.kmail2.desktop", true},
                                           HandlerCase {"claws-mail.desktop", true},
                                           HandlerCase {"firefox.desktop", false},
                                           HandlerCase {"chromium.desktop", false},
                                           HandlerCase {"", false}));

TEST(XdgDesktopSharing, ComposesWithTheAttachmentWhenTheMailProgramTakesIt)
{
    XdgDesktopSharing::Configuration c;
    // The output ends with a line break, as that of a command line program does, so the handler
    // has to be recognised with it.
    c.xdgMime = standInProgram(QStringLiteral("xdg-mime"), "thunderbird.desktop\n");
    c.xdgEmail = standInProgram(QStringLiteral("xdg-email"));
    XdgDesktopSharing sharing(c);
    // The Chinese texts and the space in the file name show that each value arrives as one
    // argument with its characters intact.
    const MailDraft draft {{QStringLiteral("support@norvessa.com")},
                           QStringLiteral("诊断日志"),
                           QStringLiteral("请保留附件"),
                           caseFolder(QStringLiteral("报告 1.zip"))};
    EXPECT_TRUE(sharing.composeMail(draft));
    EXPECT_EQ(argumentsOf(c.xdgMime),
              (QStringList {QStringLiteral("query"), QStringLiteral("default"),
                            QStringLiteral("x-scheme-handler/mailto")}));
    // The whole list is compared, so order counts too: options come first and the recipient stands
    // last, without an option of its own.
    EXPECT_EQ(argumentsOf(c.xdgEmail),
              (QStringList {QStringLiteral("--utf8"), QStringLiteral("--subject"), draft.subject,
                            QStringLiteral("--body"), draft.body, QStringLiteral("--attach"),
                            draft.attachmentPath, QStringLiteral("support@norvessa.com")}));
}

struct NoComposerCase
{
    const char* name;
    QByteArray handler;
    int queryStatus;
    bool emailProgram;
};

class NoComposerTest : public ::testing::TestWithParam<NoComposerCase>
{
};

// Each case spoils one condition of the successful test above and leaves the others fulfilled, so
// a failure points to the check concerned.
TEST_P(NoComposerTest, MailIsNotOffered)
{
    const auto& p = GetParam();
    XdgDesktopSharing::Configuration c;
    c.xdgMime = standInProgram(QStringLiteral("xdg-mime"), p.handler, p.queryStatus);
    // Nothing is written at the second path, so there is no program to start.
    c.xdgEmail = p.emailProgram ? standInProgram(QStringLiteral("xdg-email"))
                                : caseFolder(QStringLiteral("bin/no-such-xdg-email"));
    EXPECT_FALSE(XdgDesktopSharing(c).composeMail({{}, {}, {}, QStringLiteral("/x.zip")}))
        << p.name;
    // A mail program started by mistake would run on its own and write its arguments a little
    // later. Without this pause the check below could pass before it had done so.
    test::spinEventLoop(100);
    EXPECT_FALSE(QFile::exists(c.xdgEmail + QStringLiteral(".args"))) << p.name;
}

// In query_fails the printed handler would be good enough, but the status 4 has to overrule it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoComposerTest,
    ::testing::Values(NoComposerCase {"web_mailer", "firefox.desktop", 0, true},
                      NoComposerCase {"no_handler", "", 0, true},
                      NoComposerCase {"query_fails", "thunderbird.desktop", 4, true},
                      NoComposerCase {"no_xdg_email", "thunderbird.desktop", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XdgDesktopSharing, RevealsThroughTheFileManagerOnTheBus)
{
    // A bus of its own keeps the file manager of the desktop the tests run on out of play.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon (package dbus) is needed";
    QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
    FileManager manager;
    // The object is registered before the name, so whoever finds the name on the bus also finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    XdgDesktopSharing::Configuration c;
    c.bus = bus.connect(QStringLiteral("client"));
    c.xdgOpen = standInProgram(QStringLiteral("xdg-open"));
    const QString file = caseFolder(QStringLiteral("诊断 报告.zip"));
    // The call blocks this thread, so the file manager answers from a thread of its own.
    std::thread caller([&] { XdgDesktopSharing(c).revealInFileManager(file); });
    // QtDBus delivers a call in the thread of the object, here this one. So this thread has to
    // keep handling events while the caller waits for its reply; joining first would leave both
    // waiting for each other.
    test::waitUntil([&] { return !manager.shown.isEmpty(); }, 10000);
    caller.join();
    // The file goes over the bus as a URI with everything encoded: the space in the name is sent
    // as %20 and the Chinese characters as percent-encoded UTF-8.
    EXPECT_EQ(manager.shown, QStringList {QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    // The folder is opened by xdg-open only as a fallback; running it as well would bring up two
    // windows.
    EXPECT_FALSE(QFile::exists(c.xdgOpen + QStringLiteral(".args")));
}

// Nobody owns the file manager's name on this fresh bus, so the bus call fails and xdg-open has to
// step in.
TEST(XdgDesktopSharing, OpensTheFolderWithoutAFileManagerService)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon (package dbus) is needed";
    XdgDesktopSharing::Configuration c;
    c.bus = bus.connect(QStringLiteral("client"));
    c.xdgOpen = standInProgram(QStringLiteral("xdg-open"));
    XdgDesktopSharing(c).revealInFileManager(caseFolder(QStringLiteral("reports/a.zip")));
    // The argument is the folder that holds the file, not the file: xdg-open would open the
    // archive itself.
    EXPECT_EQ(argumentsOf(c.xdgOpen), QStringList {caseFolder(QStringLiteral("reports"))});
}

// ---- proxy settings -----------------------------------------------------------------------------

namespace {

// The settings map boiled down to four switches and a count, so that a case fits on one line.
struct ProxyFlags
{
    int http, https, socks, autoConfig;
    qsizetype exceptions;
};

// A key that is missing reads as 0 or as an empty list, so the cases cannot tell an absent switch
// from one that is off.
ProxyFlags flagsOf(const QVariantMap& settings)
{
    return {settings.value(QStringLiteral("HTTPEnable")).toInt(),
            settings.value(QStringLiteral("HTTPSEnable")).toInt(),
            settings.value(QStringLiteral("SOCKSEnable")).toInt(),
            settings.value(QStringLiteral("ProxyAutoConfigEnable")).toInt(),
            settings.value(QStringLiteral("ExceptionsList")).toList().size()};
}

bool operator==(const ProxyFlags& a, const ProxyFlags& b)
{
    return a.http == b.http && a.https == b.https && a.socks == b.socks
        && a.autoConfig == b.autoConfig && a.exceptions == b.exceptions;
}

// GoogleTest finds this by its name and argument type and uses it in failure messages, which would
// otherwise show the bare bytes of the struct.
void PrintTo(const ProxyFlags& f, std::ostream* out)
{
    *out << "{http " << f.http << ", https " << f.https << ", socks " << f.socks << ", auto "
         << f.autoConfig << ", exceptions " << f.exceptions << "}";
}

// Reads the settings from the given sources only. The KDE path defaults to a file that is not
// there and GSettings is left out unless asked for, so the settings of the machine running the
// tests cannot slip in.
ProxyFlags readProxy(const QProcessEnvironment& environment, const QString& kdeFile = {},
                     bool gsettings = false)
{
    DesktopProxySettings::Configuration c;
    c.environment = environment;
    c.kdeConfigPath = kdeFile.isEmpty() ? caseFolder(QStringLiteral("no-kioslaverc")) : kdeFile;
    c.readGSettings = gsettings;
    const auto settings = DesktopProxySettings(c).currentSettings();
    EXPECT_TRUE(settings);
    // A missing result has already been reported by the check above; the empty map lets the test
    // go on with all flags at 0 instead of reading an empty optional.
    return flagsOf(settings.value_or(QVariantMap {}));
}

} // namespace

struct EnvironmentCase
{
    const char* name;
    QList<std::pair<QString, QString>> variables;
    ProxyFlags flags;
};

class EnvironmentProxyTest : public ::testing::TestWithParam<EnvironmentCase>
{
};

TEST_P(EnvironmentProxyTest, Flags)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : GetParam().variables)
        environment.insert(name, value);
    EXPECT_EQ(readProxy(environment), GetParam().flags) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentProxyTest,
    ::testing::Values(
        EnvironmentCase {"none", {}, {0, 0, 0, 0, 0}},
        EnvironmentCase {"http_only",
                         {{QStringLiteral("http_proxy"), QStringLiteral("http://p:3128")}},
                         {1, 0, 0, 0, 0}},
        EnvironmentCase {"upper_case",
                         {{QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://p:3128")}},
                         {0, 1, 0, 0, 0}},
        EnvironmentCase {"socks_for_all",
                         {{QStringLiteral("all_proxy"), QStringLiteral("socks5h://p:1080")}},
                         {0, 0, 1, 0, 0}},
        EnvironmentCase {"http_for_all",
                         {{QStringLiteral("ALL_PROXY"), QStringLiteral("http://p:3128")}},
                         {1, 1, 0, 0, 0}},
        EnvironmentCase {
            "exceptions_with_a_proxy",
            {{QStringLiteral("http_proxy"), QStringLiteral("http://p:3128")},
             {QStringLiteral("no_proxy"), QStringLiteral("localhost, .corp,,10.0.0.1")}},
            {1, 0, 0, 0, 3}},
        EnvironmentCase {"exceptions_without_a_proxy",
                         {{QStringLiteral("no_proxy"), QStringLiteral("localhost")}},
                         {0, 0, 0, 0, 0}},
        EnvironmentCase {"blank_value",
                         {{QStringLiteral("http_proxy"), QStringLiteral("  ")}},
                         {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopProxySettings, KdeManualAndScriptSettings)
{
    const QString file = caseFolder(QStringLiteral("kioslaverc"));
    // ProxyType=2 in the group [Other] must be passed over. In the right group type 1 means manual
    // settings: the empty httpsProxy stays off, HTTP and SOCKS are on and the list has two
    // exceptions.
    writeBytes(file,
               "[Other]\nProxyType=2\n\n[Proxy Settings]\nProxyType=1\nhttpProxy=http://p 3128\n"
               "httpsProxy=\nsocksProxy=socks://s 1080\nNoProxyFor=localhost,127.0.0.1\n");
    EXPECT_EQ(readProxy({}, file), (ProxyFlags {1, 0, 1, 0, 2}));
    writeBytes(file, "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/p.pac\n");
    EXPECT_EQ(readProxy({}, file), (ProxyFlags {0, 0, 0, 1, 0}));
    // Type 0 switches everything off, although a proxy and two exceptions still stand in the file.
    writeBytes(file, "[Proxy Settings]\nProxyType=0\nhttpProxy=http://p 3128\nNoProxyFor=a,b\n");
    EXPECT_EQ(readProxy({}, file), (ProxyFlags {0, 0, 0, 0, 0}));
}

// GNOME's schema through GIO's key-file backend, in this case's own configuration folder.
TEST(DesktopProxySettings, GnomeSettings)
{
    // Has to be set before GIO is first asked for its default backend, because GIO chooses that
    // once per process.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const QString keyfile
        = test::currentHome() + QStringLiteral("/.config/glib-2.0/settings/keyfile");
    // Groups are the schema paths and values are in GVariant text form, hence the quotes. HTTPS
    // has a host and a port and counts as on; SOCKS has a host but port 0 and counts as off.
    writeBytes(keyfile,
               "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.corp']\n\n"
               "[system/proxy/https]\nhost='proxy.example'\nport=8443\n\n"
               "[system/proxy/socks]\nhost='socks.example'\nport=0\n");
    EXPECT_EQ(readProxy({}, {}, true), (ProxyFlags {0, 1, 0, 0, 2}));
}

#include "DesktopSharingTest.moc"
