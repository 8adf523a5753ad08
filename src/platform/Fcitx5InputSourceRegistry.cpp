/*
 * Lists the addons and input methods of a running Fcitx 5 and installs an input method by writing
 * its two configuration files. Listing joins several controller replies with the files in the data
 * folders, because no single reply tells which addon serves an input method and whether it is
 * usable. Registration checks the values, writes the files and then makes a running Fcitx 5 read
 * them, by Refresh or by Restart, depending on what the writes changed. A process-wide slot holds
 * the registry that callers share.
 */
#include "platform/Fcitx5InputSourceRegistry.h"

#include "foundation/Error.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/ProcessWide.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QThread>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

constexpr char kService[] = "org.fcitx.Fcitx5";
constexpr char kPath[] = "/controller";
constexpr char kInterface[] = "org.fcitx.Fcitx.Controller1";
constexpr int kCallTimeoutMs = 2000;

ProcessWide<std::shared_ptr<InputSourceRegistry>>& sharedSlot()
{
    // Allocated once and never deleted, so the slot can still be used while other static objects
    // are destroyed at exit.
    static auto* slot = new ProcessWide<std::shared_ptr<InputSourceRegistry>>;
    return *slot;
}

QDBusMessage controllerCall(const QDBusConnection& bus, const char* method,
                            const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QString::fromLatin1(method));
    // Fcitx 5 is D-Bus-activatable: a call must never start a copy the user did not run.
    message.setAutoStartService(false);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

bool succeeded(const QDBusMessage& reply)
{
    // A call that times out also comes back as an error message, so this one test covers both
    // refusals and time-outs.
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString firstString(const QDBusMessage& reply)
{
    return succeeded(reply) && !reply.arguments().isEmpty()
        ? reply.arguments().constFirst().toString()
        : QString();
}

// Reads an array of structures whose fields are strings, integers and booleans.
std::optional<std::vector<QVariantList>> structArray(const QDBusMessage& reply)
{
    // No value means an unusable reply, whereas an empty array gives an empty vector. Callers rely
    // on the difference: a Fcitx 5 without entries has still answered.
    if (!succeeded(reply) || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant first = reply.arguments().constFirst();
    if (!first.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = first.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    std::vector<QVariantList> rows;
    argument.beginArray();
    while (!argument.atEnd()) {
        QVariantList fields;
        argument.beginStructure();
        // Inside beginStructure(), atEnd() refers to the current structure, so this loop collects
        // one row's fields whatever their number. Callers must check the row size before they
        // index.
        while (!argument.atEnd())
            fields.append(argument.asVariant());
        argument.endStructure();
        rows.push_back(std::move(fields));
    }
    argument.endArray();
    return rows;
}

// The items of an input-method group: InputMethodGroupInfo returns (layout, a(ss)).
QSet<QString> groupItems(const QDBusMessage& reply)
{
    QSet<QString> names;
    if (!succeeded(reply) || reply.arguments().size() < 2)
        return names;
    const QDBusArgument items = reply.arguments().at(1).value<QDBusArgument>();
    items.beginArray();
    while (!items.atEnd()) {
        QString name;
        QString layout;
        items.beginStructure();
        items >> name >> layout;
        items.endStructure();
        names.insert(name);
    }
    items.endArray();
    return names;
}

// Each value fills the rest of one "key=value" line. A line break inside it would start a line of
// its own, and a leading quote could be read as the start of a quoted value. Tabs are control
// characters too and are refused.
bool isIniSafe(const QString& value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return !value.startsWith(u'"');
}

QByteArray addonFile(const InputMethodRegistration& r)
{
    // All values go into a single arg() call, which replaces the markers in one pass; with chained
    // calls a "%3" inside the display name would be replaced as well. Since the version is part of
    // the text, a new version alone makes the file differ and leads to a Restart.
    return u"# Registered by 桥岚输入法; version %1\n"
           u"[Addon]\n"
           u"Name=%2\n"
           u"Category=InputMethod\n"
           u"Type=SharedLibrary\n"
           u"Library=%3\n"
           u"OnDemand=True\n"
           u"Configurable=False\n"_s.arg(r.version, r.displayName, r.libraryPath)
               .toUtf8();
}

QByteArray inputMethodFile(const InputMethodRegistration& r)
{
    return u"# Registered by 桥岚输入法; version %1\n"
           u"[InputMethod]\n"
           u"Name=%2\n"
           u"Label=%3\n"
           u"LangCode=%4\n"
           u"Addon=%5\n"
           u"Configurable=False\n"_s
               .arg(r.version, r.displayName, r.label, r.languageCode, r.addonName)
               .toUtf8();
}

// The "Addon=" of an input method's file in Fcitx 5's data folders (user first, as Fcitx 5 reads
// them); empty when it has none (input methods that an addon lists itself).
QString addonFromConfigFile(const QString& inputMethod)
{
    QStringList folders {Fcitx5InputSourceRegistry::userDataDirectory()};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = u"/usr/local/share:/usr/share"_s;
    // Empty entries are dropped: "/a::/b" gives "/a/fcitx5" and "/b/fcitx5".
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts))
        folders << dir + u"/fcitx5"_s;
    for (const QString& folder : folders) {
        QFile file(folder + u"/inputmethod/"_s + inputMethod + u".conf"_s);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(u"Addon="))
                return line.mid(6).trimmed();
        }
        // The first file that opens decides, even without an "Addon=" line, so a user's file hides
        // the system one completely.
        return {};
    }
    return {};
}

enum class FileChange { Unchanged, Created, Changed };

FileChange writeIfDifferent(const QString& path, const QByteArray& contents)
{
    QFile existing(path);
    // Must be read before the write, which creates the file. A file that exists but cannot be read
    // is written again and counts as Changed.
    const bool existed = existing.exists();
    if (existed && existing.open(QIODevice::ReadOnly) && existing.readAll() == contents)
        return FileChange::Unchanged;
    paths::writeFileAtomicallyLocked(path, contents); // throws
    return existed ? FileChange::Changed : FileChange::Created;
}

} // namespace

std::shared_ptr<InputSourceRegistry> InputSourceRegistry::shared()
{
    return sharedSlot().getOrCreate([] { return std::make_shared<Fcitx5InputSourceRegistry>(); });
}

void InputSourceRegistry::setShared(std::shared_ptr<InputSourceRegistry> registry)
{
    sharedSlot().set(std::move(registry));
}

Fcitx5InputSourceRegistry::Fcitx5InputSourceRegistry(QDBusConnection bus,
                                                     std::chrono::milliseconds restartTimeout)
    : m_bus(std::move(bus))
    , m_restartTimeout(restartTimeout)
{ }

QString Fcitx5InputSourceRegistry::userDataDirectory()
{
    return paths::dataHome() + u"/fcitx5"_s;
}

QString Fcitx5InputSourceRegistry::serviceOwner() const
{
    if (!m_bus.isConnected())
        return {};
    // The owner is the unique bus name of the process, such as ":1.42". It differs for each new
    // process, which is how registerInputMethod() recognises a finished restart.
    const QDBusReply<QString> owner
        = m_bus.interface()->serviceOwner(QString::fromLatin1(kService));
    return owner.isValid() ? owner.value() : QString();
}

bool Fcitx5InputSourceRegistry::isRunning() const
{
    return !serviceOwner().isEmpty();
}

std::optional<std::vector<InputSource>> Fcitx5InputSourceRegistry::inputSources()
{
    if (!isRunning())
        return std::nullopt;
    const auto addons = structArray(controllerCall(m_bus, "GetAddons"));
    const auto methods = structArray(controllerCall(m_bus, "AvailableInputMethods"));
    // Both lists are required. The group and current-method queries are not: when they fail,
    // sources are still listed, just not marked as enabled or selected.
    if (!addons || !methods)
        return std::nullopt;
    const QString group = firstString(controllerCall(m_bus, "CurrentInputMethodGroup"));
    const QSet<QString> inGroup
        = groupItems(controllerCall(m_bus, "InputMethodGroupInfo", {group}));
    const QString current = currentInputSourceID();

    std::vector<InputSource> sources;
    // Filled by the addon loop and read by the input method loop, so the addons have to be handled
    // first.
    QHash<QString, bool> addonEnabled;
    // GetAddons: (unique name, name, comment, category, configurable, enabled)
    for (const QVariantList& row : *addons) {
        if (row.size() < 6)
            continue;
        InputSource source;
        source.id = row.at(0).toString();
        source.bundleID = source.id;
        source.localizedName = row.at(1).toString();
        source.type = u"addon"_s;
        source.enabled = row.at(5).toBool();
        addonEnabled.insert(source.id, source.enabled);
        sources.push_back(std::move(source));
    }
    // AvailableInputMethods: (unique name, name, native name, icon, label, language, configurable)
    for (const QVariantList& row : *methods) {
        if (row.size() < 7)
            continue;
        InputSource source;
        source.id = row.at(0).toString();
        source.localizedName = row.at(1).toString();
        source.type = u"inputmethod"_s;
        // Every keyboard layout comes from the "keyboard" addon. AddonForIM of Fcitx 5.0 answers
        // the input method's own name, so the addon is read from the input method's file.
        if (source.id.startsWith(u"keyboard-")) {
            source.bundleID = u"keyboard"_s;
        } else {
            source.bundleID = addonFromConfigFile(source.id);
            if (source.bundleID.isEmpty()) {
                const QString answer
                    = firstString(controllerCall(m_bus, "AddonForIM", {source.id}));
                // An answer equal to the input method's own name says nothing about the addon, so
                // bundleID stays empty and the source ends up not selectable.
                if (answer != source.id)
                    source.bundleID = answer;
            }
        }
        // For an input method, enabled means that it belongs to the current group, while
        // selectable means that its addon is enabled. An unknown addon counts as disabled.
        source.enabled = inGroup.contains(source.id);
        source.selectable = addonEnabled.value(source.bundleID, false);
        source.selected = !current.isEmpty() && source.id == current;
        sources.push_back(std::move(source));
    }
    return sources;
}

QString Fcitx5InputSourceRegistry::currentInputSourceID()
{
    if (!isRunning())
        return {};
    return firstString(controllerCall(m_bus, "CurrentInputMethod"));
}

// Returns 0 on success, 1 when a value is refused or a file cannot be written, 2 when Fcitx 5 does
// not accept the Refresh or Restart, and 3 when the restarted copy is not ready in time. The files
// stay in place after 2 and 3.
int Fcitx5InputSourceRegistry::registerInputMethod(const InputMethodRegistration& registration)
{
    // These two names become file names, so they are checked before any path is built. Nothing is
    // written until both loops have passed.
    for (const QString& name : {registration.addonName, registration.inputMethodName}) {
        if (!paths::isSafePathComponent(name + u".conf"_s))
            return 1;
    }
    for (const QString& value :
         {registration.displayName, registration.version, registration.libraryPath,
          registration.languageCode, registration.label, registration.addonName}) {
        if (!isIniSafe(value))
            return 1;
    }
    const QString base = userDataDirectory();
    FileChange addon = FileChange::Unchanged;
    FileChange method = FileChange::Unchanged;
    try {
        // The addon file goes first, so that a failure here leaves no new input method file naming
        // a missing addon.
        addon = writeIfDifferent(base + u"/addon/"_s + registration.addonName + u".conf"_s,
                                 addonFile(registration));
        method = writeIfDifferent(base + u"/inputmethod/"_s + registration.inputMethodName
                                      + u".conf"_s,
                                  inputMethodFile(registration));
    } catch (const Error& error) {
        qCWarning(lcInputMethodInstall()).noquote()
            << "[InputMethodInstall] fcitx5.write_failed error=" << describeDiagnosticError(error);
        return 1;
    }

    // Taken before the Restart, since the wait below needs the old owner to compare with.
    const QString owner = serviceOwner();
    if (owner.isEmpty())
        return 0; // Fcitx 5 reads the files when it starts
    // Unchanged files still cause a Refresh, so registering again makes up for one that failed
    // earlier. A Created addon with an Unchanged method refreshes; one Changed file is enough for
    // a Restart.
    if (addon != FileChange::Changed && method != FileChange::Changed)
        return succeeded(controllerCall(m_bus, "Refresh")) ? 0 : 2;

    if (!succeeded(controllerCall(m_bus, "Restart")))
        return 2;
    // The restarted copy is a new process that takes the name over once it is ready.
    QDeadlineTimer deadline(m_restartTimeout);
    // During the restart the name may have no owner or still the old one, and a new owner may not
    // answer yet, so all three conditions must hold. An empty list counts as an answer. The
    // deadline is checked between rounds only, so a blocking call under way can outlast it.
    while (!deadline.hasExpired()) {
        const QString now = serviceOwner();
        if (!now.isEmpty() && now != owner
            && structArray(controllerCall(m_bus, "AvailableInputMethods")))
            return 0;
        QThread::msleep(20);
    }
    return 3;
}

} // namespace velliper
