/*
 * Switches launch at login by writing, reading and deleting a small desktop-entry file. No state
 * is cached: status() looks at the disk on each call, so a change made by the desktop's own
 * settings is seen. The user's file is looked at first and hides a system-wide one of the same
 * name, which is why switching off may mean writing a file and not just deleting one. Registering
 * and unregistering throw on failure, and the caller then reads status() again.
 */
#include "ui/settings/XdgAutostartLoginItem.h"

#include "foundation/Error.h"
#include "foundation/Paths.h"
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace velliper {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kFileWriteUnknownError = 512;

// The keys of the [Desktop Entry] group (other groups and comments ignored).
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    // A file that cannot be opened gives an empty map, which status() reads as not registered.
    if (!file.open(QIODevice::ReadOnly))
        return values;
    bool inEntry = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // The name must match exactly, and each group header sets the flag anew, so keys of a
            // later group are not mixed in.
            inEntry = line == u"[Desktop Entry]"_s;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // The first "=" splits the line, so "Exec=a=b" gives the value "a=b". A line without "="
        // or with nothing before it is skipped. If a key appears twice, the later value wins.
        if (inEntry && equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

bool isTrue(const QString& value)
{
    return value == u"true"_s;
}

// A string value of the desktop-entry format: line breaks and backslashes escaped.
QString escapedString(const QString& value)
{
    QString escaped;
    // Each input character is looked at once, so the backslashes added here are not escaped again.
    for (QChar c : value) {
        if (c == u'\\')
            escaped += u"\\\\"_s;
        else if (c == u'\n')
            escaped += u"\\n"_s;
        else if (c == u'\r')
            escaped += u"\\r"_s;
        else if (c == u'\t')
            escaped += u"\\t"_s;
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

std::unique_ptr<XdgAutostartLoginItem> XdgAutostartLoginItem::forCurrentApplication()
{
    QString name = Bundle::bundleIdentifier();
    // The name becomes part of a file path, so an identifier that is empty or holds a separator
    // must not get through; a fixed name takes its place.
    if (!paths::isSafePathComponent(name))
        name = u"velliper"_s;
    return std::make_unique<XdgAutostartLoginItem>(
        Configuration {.entryName = name,
                       .displayName = QString::fromUtf16(paths::kApplicationFolderName),
                       .executablePath = QCoreApplication::applicationFilePath()});
}

QString XdgAutostartLoginItem::entryPath() const
{
    return paths::configHome() + u"/autostart/"_s + m_configuration.entryName + u".desktop"_s;
}

QString XdgAutostartLoginItem::systemEntryPath() const
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = u"/etc/xdg"_s;
    // The directories are listed by preference, so the first existing file wins. Empty parts are
    // skipped: "/a::/b" is searched as "/a" and "/b".
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        const QString path = dir + u"/autostart/"_s + m_configuration.entryName + u".desktop"_s;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    // Checked before any entry is read, so an entry left behind by a removed program does not
    // count as enabled.
    if (m_configuration.executablePath.isEmpty()
        || !QFileInfo(m_configuration.executablePath).isExecutable())
        return LoginItemStatus::NotFound;
    QString path = entryPath();
    if (!QFileInfo::exists(path))
        path = systemEntryPath();
    if (path.isEmpty())
        return LoginItemStatus::NotRegistered;
    const QMap<QString, QString> entry = readDesktopEntry(path);
    // A missing switch key gives an empty text, which is not "false", so an ordinary entry without
    // it counts as enabled. A file without any usable key does not.
    if (isTrue(entry.value(u"Hidden"_s))
        || entry.value(u"X-GNOME-Autostart-enabled"_s) == u"false"_s || entry.isEmpty())
        return LoginItemStatus::NotRegistered;
    return LoginItemStatus::Enabled;
}

QString XdgAutostartLoginItem::execValue(const QString& program)
{
    // Inside double quotes the format wants `"`, `` ` ``, `$` and `\` escaped by a backslash;
    // "%" starts a field code everywhere and is doubled.
    QString quoted = u"\""_s;
    for (QChar c : program) {
        // The backslash goes in front of the character, while "%" is written twice. The path
        // /opt/a$b 5% becomes "/opt/a\$b 5%%" at this stage.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // A reader undoes the string escapes first and the quoting second, so the backslashes just
    // added need escaping themselves. The example above ends as "/opt/a\\$b 5%%" in the file.
    return escapedString(quoted);
}

void XdgAutostartLoginItem::registerItem()
{
    // Thrown before anything is written, so a missing executable leaves an existing entry
    // untouched.
    if (status() == LoginItemStatus::NotFound)
        throw Error(QString::fromUtf16(kCocoaErrorDomain), 4, u"找不到应用程序"_s);
    // Both placeholders are filled by one call with two arguments. With two chained calls, a "%2"
    // inside the display name would be taken for the second placeholder.
    const QString entry
        = u"[Desktop Entry]\n"
          u"Type=Application\n"
          u"Name=%1\n"
          u"Exec=%2\n"
          u"Terminal=false\n"
          u"X-GNOME-Autostart-enabled=true\n"_s.arg(escapedString(m_configuration.displayName),
                                                    execValue(m_configuration.executablePath));
    // The whole file is replaced, so a "Hidden=true" left by unregisterItem() disappears and the
    // entry counts again.
    paths::writeFileAtomicallyLocked(entryPath(), entry.toUtf8());
}

void XdgAutostartLoginItem::unregisterItem()
{
    const QString path = entryPath();
    // A missing file is no error, so unregistering twice is harmless. A file that cannot be
    // deleted throws before the system-wide entry is considered.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw Error(QString::fromUtf16(kCocoaErrorDomain), kFileWriteUnknownError,
                    u"无法删除自启动项"_s);
    // A system-wide entry of the same name is switched off for this user only.
    if (!systemEntryPath().isEmpty()) {
        // status() finds this file before the system-wide one and reads the hidden mark as not
        // registered.
        paths::writeFileAtomicallyLocked(path, "[Desktop Entry]\nType=Application\nHidden=true\n");
    }
}

} // namespace velliper
