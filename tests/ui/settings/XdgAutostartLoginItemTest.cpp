/*
 * Exercises the login item that keeps its state as a desktop entry in the user's autostart folder.
 * Cases register and unregister through the item, or write entry files by hand, and then compare
 * the status it reads back with the files on disk. The last case goes the whole way and lets a
 * desktop launcher start a program from the written entry. The program must exist for the item to
 * report anything but not found, which is why the test executable is the default.
 */
#include "ui/settings/XdgAutostartLoginItem.h"

#include "foundation/Error.h"
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace velliper {
namespace {

using namespace Qt::StringLiterals;

// Every case has its own XDG_CONFIG_HOME (the test harness), so the entry lands in a fresh
// "autostart" folder.
class XdgAutostart : public ::testing::Test
{
protected:
    XdgAutostartLoginItem item(QString executable = QCoreApplication::applicationFilePath())
    {
        return XdgAutostartLoginItem({.entryName = u"com.example.velliper-test"_s,
                                      .displayName = u"桥岚输入法"_s,
                                      .executablePath = std::move(executable)});
    }

    // Gives an empty string when the file cannot be opened, so a missing entry fails the content
    // checks instead of stopping the case.
    static QString read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Creates the parent folder first, since the autostart folder does not exist before the first
    // registration.
    static void write(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

TEST_F(XdgAutostart, RegisterWritesAnEntryThatStartsTheProgramAndUnregisterRemovesIt)
{
    XdgAutostartLoginItem login = item();
    EXPECT_EQ(login.status(), LoginItemStatus::NotRegistered);
    login.registerItem();
    EXPECT_TRUE(login.entryPath().startsWith(paths::configHome() + u"/autostart/"_s));
    EXPECT_EQ(login.status(), LoginItemStatus::Enabled);
    const QString entry = read(login.entryPath());
    EXPECT_TRUE(entry.startsWith(u"[Desktop Entry]\n"_s));
    EXPECT_TRUE(entry.contains(u"Type=Application\n"_s));
    EXPECT_TRUE(entry.contains(u"Name=桥岚输入法\n"_s));
    // The path stands in double quotes even when it has no spaces; the quoting rules have their
    // own case below.
    EXPECT_TRUE(entry.contains(u"Exec=\""_s + QCoreApplication::applicationFilePath() + u"\"\n"_s));

    login.registerItem(); // again: still one entry, still enabled
    EXPECT_EQ(login.status(), LoginItemStatus::Enabled);
    login.unregisterItem();
    EXPECT_FALSE(QFileInfo::exists(login.entryPath()));
    EXPECT_EQ(login.status(), LoginItemStatus::NotRegistered);
    login.unregisterItem(); // nothing to remove is fine
}

TEST_F(XdgAutostart, AnEntryTheDesktopSwitchedOffReadsAsNotRegistered)
{
    XdgAutostartLoginItem login = item();
    // Three ways for an existing file to count as off: the Hidden key, GNOME's own switch, and
    // contents with no desktop entry group. A file being there is therefore not enough for
    // Enabled.
    for (const QByteArray& disabled :
         {QByteArray("[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n"),
          QByteArray(
              "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n"),
          QByteArray("garbage without a group\n")}) {
        write(login.entryPath(), disabled);
        EXPECT_EQ(login.status(), LoginItemStatus::NotRegistered) << disabled.constData();
    }
    // Registers over the last unusable file, so registration must replace what is there and not
    // merely notice that a file exists.
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItemStatus::Enabled);
}

TEST_F(XdgAutostart, SystemWideEntryIsHiddenForThisUserOnUnregister)
{
    QTemporaryDir systemDir;
    ASSERT_TRUE(systemDir.isValid());
    // Points the system-wide search at a folder the test can write. The variable belongs to the
    // whole process, so it is unset at the end to keep later cases from finding this entry.
    qputenv("XDG_CONFIG_DIRS", systemDir.path().toUtf8());
    XdgAutostartLoginItem login = item();
    write(systemDir.path() + u"/autostart/com.example.velliper-test.desktop"_s,
          "[Desktop Entry]\nType=Application\nExec=velliper\n");
    EXPECT_EQ(login.status(), LoginItemStatus::Enabled);
    // The entry is not the user's to delete. Unregistering writes an entry of the same name with
    // Hidden=true in the user's folder, which takes precedence over the system one.
    login.unregisterItem();
    EXPECT_EQ(login.status(), LoginItemStatus::NotRegistered);
    EXPECT_TRUE(read(login.entryPath()).contains(u"Hidden=true"_s));
    qunsetenv("XDG_CONFIG_DIRS");
}

TEST_F(XdgAutostart, WithoutTheProgramTheItemIsNotFoundAndCannotRegister)
{
    XdgAutostartLoginItem login = item(u"/nonexistent/velliper"_s);
    EXPECT_EQ(login.status(), LoginItemStatus::NotFound);
    // The refusal must come before anything is written: the next check finds no entry left behind.
    EXPECT_THROW(login.registerItem(), Error);
    EXPECT_FALSE(QFileInfo::exists(login.entryPath()));
    EXPECT_EQ(item(QString()).status(), LoginItemStatus::NotFound);
}

TEST_F(XdgAutostart, ExecValueQuotesAndEscapesEveryReservedCharacter)
{
    EXPECT_EQ(XdgAutostartLoginItem::execValue(u"/opt/velliper/bin/velliper"_s),
              u"\"/opt/velliper/bin/velliper\""_s);
    // Two layers of escaping. Quoting puts a backslash before $, backtick, quote and backslash;
    // the entry's string rules then double every backslash. So $ becomes \\$ and one backslash
    // becomes four. The percent sign is doubled, since it starts a field code, and the space stays
    // as it is within the quotes.
    EXPECT_EQ(XdgAutostartLoginItem::execValue(u"/home/a b/100%/$x`y\"z\\w"_s),
              u"\"/home/a b/100%%/\\\\$x\\\\`y\\\\\"z\\\\\\\\w\""_s);
}

TEST_F(XdgAutostart, APathWithSpacesAndDollarsStartsThatProgram)
{
    // The entry's Exec line, unescaped as a desktop launcher does, runs the odd path itself.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.path() + u"/my $HOME app/run me"_s;
    QDir().mkpath(QFileInfo(program).path());
    // The script leaves a marker next to itself, found through its own path. The marker appears in
    // the odd folder only if that very path was run, with $HOME left unexpanded.
    write(program, "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
    // A newly written file is not executable, and the launcher could not start it without this.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    XdgAutostartLoginItem login = item(program);
    login.registerItem();
    ASSERT_EQ(login.status(), LoginItemStatus::Enabled);

    const QString launched = QStandardPaths::findExecutable(u"gio"_s);
    ASSERT_FALSE(launched.isEmpty()) << "gio (libglib2.0-bin) launches the desktop entry";
    QProcess gio;
    gio.start(launched, {u"launch"_s, login.entryPath()});
    ASSERT_TRUE(gio.waitForFinished(10000));
    const QString marker = QFileInfo(program).path() + u"/marker"_s;
    // The launcher may return before the program has done its work, so the marker is looked for up
    // to 50 times, 100 ms apart, about five seconds in all.
    for (int i = 0; i < 50 && !QFileInfo::exists(marker); ++i)
        QThread::msleep(100);
    EXPECT_TRUE(QFileInfo::exists(marker)) << gio.readAllStandardError().constData();
}

} // namespace
} // namespace velliper
