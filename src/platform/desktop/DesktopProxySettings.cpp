/*
 * Collects proxy switches and exceptions from three sources and returns them as one dictionary.
 * The readers work in turn on the same Flags: the environment, then GSettings, then the KDE file.
 * They set switches but never clear them, so a source cannot undo what an earlier one enabled, and
 * their exceptions are appended to one list. currentSettings() then removes duplicates and writes
 * the switches as 0 or 1.
 */
#include "platform/desktop/DesktopProxySettings.h"

#include "foundation/Paths.h"
#include "foundation/UniqueHandle.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <gio/gio.h>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

struct Flags
{
    bool http = false;
    bool https = false;
    bool socks = false;
    bool autoConfig = false;
    QStringList exceptions;
};

QStringList commaList(const QString& text)
{
    QStringList entries;
    for (const QString& entry : text.split(u',', Qt::SkipEmptyParts)) {
        // Blank entries are dropped after trimming as well: "a.org, ,b.org," gives a.org and
        // b.org.
        if (!entry.trimmed().isEmpty())
            entries.append(entry.trimmed());
    }
    return entries;
}

void readEnvironment(const QProcessEnvironment& environment, Flags& flags)
{
    const auto value = [&](const char* lower) {
        const QString name = QString::fromLatin1(lower);
        const QString text = environment.value(name);
        // The lower-case name wins. The upper-case one is read only when the first is missing or
        // blank.
        return text.trimmed().isEmpty() ? environment.value(name.toUpper()).trimmed()
                                        : text.trimmed();
    };
    flags.http |= !value("http_proxy").isEmpty();
    flags.https |= !value("https_proxy").isEmpty();
    if (const QString all = value("all_proxy"); !all.isEmpty()) {
        if (all.startsWith(u"socks"_s, Qt::CaseInsensitive)) {
            flags.socks = true;
        } else {
            flags.http = true;
            flags.https = true;
        }
    }
    // Exceptions alone do not mean that a proxy is in use. This test relies on the environment
    // being read first: after another reader, the flags would also hold that source's answers.
    if (flags.http || flags.https || flags.socks)
        flags.exceptions += commaList(value("no_proxy"));
}

// ---- GNOME ----------------------------------------------------------------------------------

using SettingsPtr = UniqueHandle<GSettings, g_object_unref>;
using StringPtr = UniqueHandle<gchar, g_free>;
using StringsPtr = UniqueHandle<gchar*, g_strfreev>;

bool hasSchema(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not owned
    if (!source)
        return false;
    // TRUE searches the parent sources too. The lookup hands over a reference, which is released
    // below.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

bool hostConfigured(GSettings* parent, const char* child)
{
    const SettingsPtr settings(g_settings_get_child(parent, child));
    const StringPtr host(g_settings_get_string(settings.get(), "host"));
    // A host without a positive port does not count: "proxy.lan" with port 0 leaves the kind
    // disabled.
    return host && host.get()[0] != '\0' && g_settings_get_int(settings.get(), "port") > 0;
}

void readGSettings(Flags& flags)
{
    // g_settings_new() ends the process when the schema is not installed, so this check has to
    // come first.
    if (!hasSchema("org.gnome.system.proxy"))
        return;
    const SettingsPtr settings(g_settings_new("org.gnome.system.proxy"));
    const StringPtr mode(g_settings_get_string(settings.get(), "mode"));
    const QByteArray modeName(mode.get());
    if (modeName == "manual") {
        flags.http |= hostConfigured(settings.get(), "http");
        flags.https |= hostConfigured(settings.get(), "https");
        flags.socks |= hostConfigured(settings.get(), "socks");
    } else if (modeName == "auto") {
        flags.autoConfig = true;
    } else {
        // Other modes, "none" among them, use no proxy, so their ignore-hosts list is left out.
        return;
    }
    const StringsPtr ignored(g_settings_get_strv(settings.get(), "ignore-hosts"));
    for (gchar** entry = ignored.get(); entry && *entry; ++entry)
        flags.exceptions.append(QString::fromUtf8(*entry));
}

// ---- KDE ------------------------------------------------------------------------------------

void readKdeConfig(const QString& path, Flags& flags)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QHash<QString, QString> values;
    bool inGroup = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // Each heading opens or closes the group, so keys of the same name in other groups are
            // not picked up.
            inGroup = line == u"[Proxy Settings]"_s;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Only the first '=' splits the line, so a value may contain more of them. Lines without
        // one, or with nothing before it, are skipped, and a repeated key keeps its last value.
        if (inGroup && equals > 0)
            values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    // 0 none, 1 manual, 2 script, 3 automatic discovery, 4 the environment (read already).
    const int type = values.value(u"ProxyType"_s).toInt();
    // A missing or non-numeric ProxyType becomes 0 in toInt() and enables nothing.
    if (type == 1) {
        flags.http |= !values.value(u"httpProxy"_s).isEmpty();
        flags.https |= !values.value(u"httpsProxy"_s).isEmpty();
        flags.socks |= !values.value(u"socksProxy"_s).isEmpty();
    } else if (type == 2 || type == 3) {
        flags.autoConfig = true;
    }
    // NoProxyFor may still stand in the file when the type is 0 or 4; it counts only while KDE's
    // own settings name a proxy.
    if (type >= 1 && type <= 3)
        flags.exceptions += commaList(values.value(u"NoProxyFor"_s));
}

} // namespace

DesktopProxySettings::DesktopProxySettings()
    : DesktopProxySettings(Configuration {})
{ }

DesktopProxySettings::DesktopProxySettings(Configuration configuration)
    : m_configuration(std::move(configuration))
{ }

std::optional<QVariantMap> DesktopProxySettings::currentSettings()
{
    // Each call starts from empty flags, so changes in GSettings or the KDE file show at the next
    // call. The environment is the copy held in the configuration.
    Flags flags;
    readEnvironment(m_configuration.environment, flags);
    if (m_configuration.readGSettings)
        readGSettings(flags);
    readKdeConfig(m_configuration.kdeConfigPath.isEmpty() ? paths::configHome() + u"/kioslaverc"_s
                                                          : m_configuration.kdeConfigPath,
                  flags);
    // A host listed by two sources counts once. The comparison is case-sensitive, so "localhost"
    // and "LOCALHOST" remain two entries.
    flags.exceptions.removeDuplicates();
    QVariantList exceptions;
    for (const QString& entry : std::as_const(flags.exceptions))
        exceptions.append(entry);
    return QVariantMap {
        {QString::fromUtf16(kHTTPEnable), int(flags.http)},
        {QString::fromUtf16(kHTTPSEnable), int(flags.https)},
        {QString::fromUtf16(kSOCKSEnable), int(flags.socks)},
        {QString::fromUtf16(kProxyAutoConfigEnable), int(flags.autoConfig)},
        // Linux has no such switch; single-label names go through the proxy like any other.
        {QString::fromUtf16(kExcludeSimpleHostnames), 0},
        {QString::fromUtf16(kExceptionsList), exceptions},
    };
}

} // namespace velliper
