#include "platform/UserDefaults.h"

#include "foundation/FileLock.h"
#include "foundation/Paths.h"
#include "support/ChildProcess.h"
#include "support/HeldLockFile.h"
#include "support/HeldWrites.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace velliper;

namespace {

const QString kGroup = QString::fromUtf16(UserDefaults::kAppGroupSuite);

UserDefaults& group()
{
    UserDefaults* suite = UserDefaults::suite(kGroup);
    if (!suite)
        throw std::runtime_error("app-group suite did not open");
    return *suite;
}

// What another process would read: the file as it is on disk.
QJsonObject valuesOnDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("values"))
        .toObject();
}

QJsonValue storedOnDisk(const QString& path, const QString& key)
{
    return valuesOnDisk(path).value(key).toObject().value(QStringLiteral("value"));
}

// Drops this process's instances so the next read comes from the file only.
UserDefaults& reopenedGroup()
{
    UserDefaults::resetAllForTesting();
    return group();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test file");
}

// The app-group file with `bytes` in it, and no instance that has read it yet.
QString groupFileHolding(const QByteArray& bytes)
{
    const QString path = group().filePath();
    UserDefaults::resetAllForTesting();
    writeBytes(path, bytes);
    return path;
}

QByteArray fileWithNodes(const QByteArray& nodes)
{
    return R"({"format":"velliper.defaults","version":1,"values":{)" + nodes + "}}";
}

// The temporary copies of the atomic writer left beside `path`.
QStringList temporariesBeside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.path())
        .entryList({info.fileName() + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden);
}

// Persists the writes made so far, trying again while other writers hold the file: on the main
// thread one try waits for them only a moment.
bool synchronizeSoon(UserDefaults& defaults)
{
    const QDeadlineTimer deadline(10000);
    while (!defaults.synchronize()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// ---- child processes ----------------------------------------------------------------------

// Writes <prefix>0 .. <prefix><count-1>, persisting now and then, as a second instance would.
VELLIPER_CHILD_MAIN(writeKeys)
{
    const QString prefix = arguments.value(0);
    const int count = arguments.value(1).toInt();
    auto& defaults = group();
    for (int i = 0; i < count; ++i) {
        defaults.set(prefix + QString::number(i), i);
        if (i % 7 == 0)
            defaults.synchronize();
    }
    return synchronizeSoon(defaults) ? 0 : 1;
}

// Rewrites the file as fast as it can until killed.
VELLIPER_CHILD_MAIN(writeForever)
{
    auto& defaults = group();
    const QString filler(2000, u'字');
    for (qint64 i = 0;; ++i) {
        defaults.set(QStringLiteral("counter"), i);
        defaults.set(QStringLiteral("filler") + QString::number(i % 50), filler);
        defaults.synchronize();
    }
}

VELLIPER_CHILD_MAIN(setOne)
{
    auto& defaults = group();
    defaults.set(arguments.value(0), arguments.value(1));
    return defaults.synchronize() ? 0 : 1;
}

// Writes key <argument 0> = <argument 1>, then holds the file's lock, as the companion input
// method writing it would, until its input ends. With <argument 2> = <argument 3>, it also
// changes that integer key while it holds the lock, as the companion's own write does.
VELLIPER_CHILD_MAIN(holdTheFile)
{
    auto& defaults = group();
    defaults.set(arguments.value(0), arguments.value(1));
    if (!defaults.synchronize())
        return 1;
    const FileLock held(defaults.filePath() + QStringLiteral(".lock"));
    if (!held.held())
        return 1;
    if (arguments.size() >= 4) {
        QJsonObject root = QJsonDocument::fromJson(bytesOf(defaults.filePath())).object();
        QJsonObject values = root.value(QStringLiteral("values")).toObject();
        values.insert(arguments.value(2),
                      QJsonObject {{QStringLiteral("type"), QStringLiteral("integer")},
                                   {QStringLiteral("value"), arguments.value(3).toInt()}});
        root.insert(QStringLiteral("values"), values);
        paths::writeFileAtomically(defaults.filePath(), QJsonDocument(root).toJson());
    }
    std::cout << "holding" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// ---- tests --------------------------------------------------------------------------------

TEST(UserDefaults, SuiteFilesLiveWhereTheCompanionLooksForThem)
{
    EXPECT_EQ(group().filePath(),
              paths::dataHome()
                  + QStringLiteral("/group.com.norvessa.velliper.app/Preferences/"
                                   "group.com.norvessa.velliper.app.json"));
    EXPECT_TRUE(UserDefaults::standard().filePath().startsWith(paths::configHome()));
    EXPECT_EQ(UserDefaults::suite(QStringLiteral("../escape")), nullptr);
    EXPECT_EQ(UserDefaults::suite(QString()), nullptr);
}

TEST(UserDefaults, EveryTypeSurvivesTheFileExactly)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1765432101234, Qt::UTC);
    const QVariantMap nested {{QStringLiteral("n"), QVariant::fromValue<qint64>(-3)},
                              {QStringLiteral("s"), QStringLiteral("词")}};
    const QList<QPair<QString, QVariant>> cases {
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max())},
        {QStringLiteral("double"), 0.1 + 0.2},
        {QStringLiteral("tiny"), 5e-324},
        {QStringLiteral("string"), QStringLiteral("桥岚 \"quoted\"\n")},
        {QStringLiteral("data"), QByteArray("\x00\xff\x10", 3)},
        {QStringLiteral("date"), date},
        {QStringLiteral("array"), QVariantList {1, QStringLiteral("two"), QVariantList {3.5}}},
        {QStringLiteral("dictionary"), nested},
    };
    for (const auto& [key, value] : cases)
        ASSERT_TRUE(group().set(key, value)) << key.toStdString();
    ASSERT_TRUE(group().synchronize());

    auto& reread = reopenedGroup();
    for (const auto& [key, value] : cases) {
        const QVariant stored = reread.object(key);
        if (value.typeId() == QMetaType::QVariantList) {
            // Elements come back normalised (integers as 64-bit).
            EXPECT_EQ(QJsonDocument::fromVariant(stored), QJsonDocument::fromVariant(value))
                << key.toStdString();
        } else if (key == u"dictionary") {
            EXPECT_EQ(stored.toMap(), value.toMap());
        } else {
            EXPECT_EQ(stored, value) << key.toStdString();
        }
    }
    EXPECT_EQ(reread.integer(QStringLiteral("int")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reread.doubleValue(QStringLiteral("double")), 0.1 + 0.2);
    EXPECT_EQ(*reread.date(QStringLiteral("date")), date);
}

TEST(UserDefaults, UnsupportedValuesAreRefused)
{
    EXPECT_FALSE(group().set(QStringLiteral("k"), QVariant::fromValue(QPointF(1, 2))));
    EXPECT_FALSE(group().set(QStringLiteral("k"), QVariantList {QVariant::fromValue(QPointF())}));
    EXPECT_FALSE(group().contains(QStringLiteral("k")));
}

struct ConversionCase
{
    const char* name;
    QVariant stored;
    bool asBool;
    qint64 asInteger;
    std::optional<QString> asString;
};

void PrintTo(const ConversionCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsConversion : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P(UserDefaultsConversion, ReadsLikeClassicDefaults)
{
    const auto& c = GetParam();
    auto& defaults = UserDefaults::standard();
    if (c.stored.isValid())
        defaults.set(QStringLiteral("key"), c.stored);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("key")), c.asBool);
    EXPECT_EQ(defaults.integer(QStringLiteral("key")), c.asInteger);
    EXPECT_EQ(defaults.string(QStringLiteral("key")), c.asString);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsConversion,
    ::testing::Values(
        ConversionCase {"absent", QVariant(), false, 0, std::nullopt},
        ConversionCase {"falseBool", false, false, 0, QStringLiteral("0")},
        ConversionCase {"trueBool", true, true, 1, QStringLiteral("1")},
        ConversionCase {"zero", 0, false, 0, QStringLiteral("0")},
        ConversionCase {"seven", 7, true, 7, QStringLiteral("7")},
        ConversionCase {"fraction", 2.9, true, 2, QStringLiteral("2.8999999999999999")},
        ConversionCase {"textYES", QStringLiteral("YES"), true, 0, QStringLiteral("YES")},
        ConversionCase {"textTrue", QStringLiteral("true"), true, 0, QStringLiteral("true")},
        ConversionCase {"textNo", QStringLiteral("no"), false, 0, QStringLiteral("no")},
        ConversionCase {"textDigits", QStringLiteral("42abc"), false, 42, QStringLiteral("42abc")},
        ConversionCase {"textOne", QStringLiteral("1"), true, 1, QStringLiteral("1")},
        ConversionCase {"data", QByteArray("1"), false, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserDefaults, RegistrationDomainFillsGapsButIsNeverStored)
{
    auto& defaults = group();
    defaults.registerDefaults({{QStringLiteral("flag"), true}});
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("flag")));
    defaults.set(QStringLiteral("flag"), false);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("flag")));
    defaults.removeObject(QStringLiteral("flag"));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("flag")));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(valuesOnDisk(defaults.filePath()).contains(QStringLiteral("flag")));
}

TEST(UserDefaults, SearchSuiteIsReadButNotWritten)
{
    group().set(QStringLiteral("shared"), QStringLiteral("from group"));
    auto& standard = UserDefaults::standard();
    EXPECT_FALSE(standard.string(QStringLiteral("shared")));
    standard.addSuite(kGroup);
    EXPECT_EQ(standard.string(QStringLiteral("shared")), QStringLiteral("from group"));
    standard.set(QStringLiteral("shared"), QStringLiteral("own"));
    EXPECT_EQ(group().string(QStringLiteral("shared")), QStringLiteral("from group"));
}

TEST(UserDefaults, BurstOfWritesIsCoalescedIntoFewFileWrites)
{
    auto& defaults = group();
    for (int i = 0; i < 1000; ++i)
        defaults.set(QStringLiteral("burst"), i);
    ASSERT_TRUE(test::waitUntil([&] { return defaults.fileWriteCount() >= 1; }, 10000));
    test::spinEventLoop(600); // a straggling second write may still come; nothing more should
    EXPECT_LE(defaults.fileWriteCount(), 3u);
    EXPECT_EQ(valuesOnDisk(defaults.filePath())
                  .value(QStringLiteral("burst"))
                  .toObject()
                  .value(QStringLiteral("value")),
              QJsonValue(999));
}

TEST(UserDefaults, TwoProcessesWritingDifferentKeysLoseNeither)
{
    group().set(QStringLiteral("parent"), QStringLiteral("kept"));
    auto first = test::startChild(QStringLiteral("writeKeys"),
                                  {QStringLiteral("a"), QStringLiteral("150")});
    auto second = test::startChild(QStringLiteral("writeKeys"),
                                   {QStringLiteral("b"), QStringLiteral("150")});
    for (int i = 0; i < 150; ++i) {
        group().set(QStringLiteral("p") + QString::number(i), i);
        if (i % 5 == 0)
            group().synchronize();
    }
    ASSERT_TRUE(synchronizeSoon(group()));
    ASSERT_TRUE(first->waitForFinished(60000));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(second->exitCode(), 0);

    const QJsonObject disk = valuesOnDisk(group().filePath());
    for (const char* prefix : {"a", "b", "p"}) {
        for (int i = 0; i < 150; ++i) {
            const QString key = QString::fromLatin1(prefix) + QString::number(i);
            EXPECT_EQ(disk.value(key).toObject().value(QStringLiteral("value")), QJsonValue(i))
                << key.toStdString();
        }
    }
    EXPECT_TRUE(disk.contains(QStringLiteral("parent")));
    // The children's keys also reach this process's memory.
    group().synchronize();
    EXPECT_EQ(group().integer(QStringLiteral("a149")), 149);
}

TEST(UserDefaults, KilledWriterLeavesAReadableFile)
{
    group().set(QStringLiteral("before"), QStringLiteral("kept"));
    ASSERT_TRUE(group().synchronize());
    // Read without the writers' lock: the file is only ever replaced whole.
    const auto counterOnDisk = [] {
        return valuesOnDisk(group().filePath())
            .value(QStringLiteral("counter"))
            .toObject()
            .value(QStringLiteral("value"))
            .toInteger();
    };
    for (int round = 0; round < 4; ++round) {
        auto writer = test::startChild(QStringLiteral("writeForever"));
        const qint64 seen = counterOnDisk();
        // Let it rewrite the file a number of times, then kill it mid-flight. However slowly a
        // loaded machine starts and runs it, the wait ends with its writes (or its death).
        while (counterOnDisk() <= seen + 3 + round * 7)
            ASSERT_FALSE(writer->waitForFinished(5)) << "the writer ended on its own";
        QThread::msleep(3 + round * 5);
        ::kill(pid_t(writer->processId()), SIGKILL);
        ASSERT_TRUE(writer->waitForFinished(10000));

        QFile file(group().filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "round " << round;
        EXPECT_TRUE(document.object()
                        .value(QStringLiteral("values"))
                        .toObject()
                        .contains(QStringLiteral("before")));
    }
    // The lock died with the writer: this process can still write.
    group().set(QStringLiteral("after"), 1);
    EXPECT_TRUE(group().synchronize());
}

TEST(UserDefaults, WritesByAnotherProcessAreSignalled)
{
    auto& defaults = group();
    defaults.set(QStringLiteral("mine"), 1);
    ASSERT_TRUE(defaults.synchronize());
    test::spinEventLoop(100); // the watcher is set up on the event loop
    QSignalSpy spy(&defaults, &UserDefaults::changed);

    auto child = test::startChild(QStringLiteral("setOne"),
                                  {QStringLiteral("ime.key"), QStringLiteral("written")});
    ASSERT_TRUE(child->waitForFinished(30000));
    ASSERT_EQ(child->exitCode(), 0);

    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const auto& arguments : spy)
                if (arguments.at(0).toStringList().contains(QStringLiteral("ime.key")))
                    return true;
            return false;
        },
        10000));
    EXPECT_EQ(defaults.string(QStringLiteral("ime.key")), QStringLiteral("written"));
    EXPECT_EQ(defaults.integer(QStringLiteral("mine")), 1);
}

TEST(UserDefaults, WritesInThisProcessAreSignalledAtOnce)
{
    auto& defaults = UserDefaults::standard();
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.set(QStringLiteral("x"), 1);
    defaults.removeObject(QStringLiteral("x"));
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList {QStringLiteral("x")});
}

TEST(UserDefaults, CorruptFileIsKeptAsideAndReplaced)
{
    const QString path = group().filePath();
    UserDefaults::resetAllForTesting();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    auto& defaults = group();
    EXPECT_FALSE(defaults.contains(QStringLiteral("anything")));
    defaults.set(QStringLiteral("fresh"), true);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(valuesOnDisk(path).contains(QStringLiteral("fresh")));
    QFile aside(path + QStringLiteral(".corrupt"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));
}

TEST(UserDefaults, FileIsPrivateToTheUser)
{
    group().set(QStringLiteral("k"), 1);
    ASSERT_TRUE(group().synchronize());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(group().filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

namespace {

QVariant createIfAbsent(const QVariant& current, const QString& candidate)
{
    return current.isValid() ? QVariant() : QVariant(candidate);
}

QString claimId(const QString& candidate)
{
    return group()
        .updateNow(QStringLiteral("id"),
                   [&](const QVariant& current) { return createIfAbsent(current, candidate); })
        .toString();
}

// Appends `item` to the list under "list", across processes.
QVariant appendToList(const QString& item)
{
    return group().updateNow(QStringLiteral("list"), [&item](const QVariant& current) {
        QVariantList list = current.toList();
        list.append(item);
        return QVariant(list);
    });
}

} // namespace

VELLIPER_CHILD_MAIN(claimId)
{
    QFile out(arguments.value(1));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(claimId(arguments.value(0)).toUtf8());
    return 0;
}

TEST(UserDefaultsUpdateNow, WritesTheFileBeforeReturning)
{
    EXPECT_EQ(claimId(QStringLiteral("first")), QStringLiteral("first"));
    EXPECT_EQ(group().string(QStringLiteral("id")), QStringLiteral("first"));
    EXPECT_EQ(valuesOnDisk(group().filePath())
                  .value(QStringLiteral("id"))
                  .toObject()
                  .value(QStringLiteral("value")),
              QJsonValue(QStringLiteral("first")));
    // A second use keeps the stored value.
    EXPECT_EQ(claimId(QStringLiteral("second")), QStringLiteral("first"));
}

TEST(UserDefaultsUpdateNow, SeesAnotherProcesssValueThatMemoryHasNotPickedUp)
{
    group().set(QStringLiteral("mine"), 1);
    ASSERT_TRUE(group().synchronize());
    auto other = test::startChild(QStringLiteral("setOne"),
                                  {QStringLiteral("id"), QStringLiteral("theirs")});
    ASSERT_TRUE(other->waitForFinished(30000));
    ASSERT_EQ(other->exitCode(), 0);

    EXPECT_EQ(claimId(QStringLiteral("mine")), QStringLiteral("theirs"));
    EXPECT_EQ(group().string(QStringLiteral("id")), QStringLiteral("theirs"));
}

TEST(UserDefaultsUpdateNow, FirstUsesInSeveralThreadsAndProcessesAgreeOnOneValue)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(
            test::startChild(QStringLiteral("claimId"),
                             {QStringLiteral("child%1").arg(i),
                              test::currentHome() + QStringLiteral("/claim%1").arg(i)}));
    std::vector<QString> results(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&results, i] { results[i] = claimId(QString::number(i)); });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(children[i]->waitForFinished(30000));
        ASSERT_EQ(children[i]->exitCode(), 0);
        QFile claimed(test::currentHome() + QStringLiteral("/claim%1").arg(i));
        ASSERT_TRUE(claimed.open(QIODevice::ReadOnly));
        results.push_back(QString::fromUtf8(claimed.readAll()));
    }
    for (const QString& result : results)
        EXPECT_EQ(result, results.front());
    EXPECT_EQ(group().string(QStringLiteral("id")), results.front());
}

// Another process holds the file: an append on a thread that waits for it, and one made meanwhile
// on the GUI thread, which decides without the file: neither is lost, in memory or in the file.
TEST(UserDefaultsUpdateNow, AnAppendDecidedWithoutTheFileMeanwhileIsKept)
{
    auto& defaults = group();
    test::HeldLockFile other(defaults.filePath() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.held());
    auto waiting
        = std::async(std::launch::async, [] { return appendToList(QStringLiteral("waited")); });
    // It takes the file to itself and waits for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    appendToList(QStringLiteral("gui"));
    other.release();
    const QVariantList both {QStringLiteral("gui"), QStringLiteral("waited")};
    EXPECT_EQ(waiting.get().toList(), both);
    EXPECT_EQ(defaults.array(QStringLiteral("list")), both);
    ASSERT_TRUE(synchronizeSoon(defaults));
    EXPECT_EQ(reopenedGroup().array(QStringLiteral("list")), both);
}

namespace {

struct HeldAppendCase : test::NamedCase
{
    bool guiThreadReloadsMeanwhile; // re-reads the file as it was before the append
    bool guiThreadAppendsMeanwhile;
    bool writeFails; // the file becomes unwritable while the write is held
};

class UserDefaultsHeldAppend : public ::testing::TestWithParam<HeldAppendCase>
{
};

// A list of strings as one string that failures print readably.
std::string joined(const QVariant& list)
{
    return list.toStringList().join(u' ').toStdString();
}

} // namespace

// An append on a thread has decided under the file and its write is held up, as on a busy disk;
// the GUI thread, which cannot wait that long for the file, appends on top of that decision. The
// thread's decision is neither taken back (by a reload, or by the later save) nor, when its write
// fails, lost or applied twice.
TEST_P(UserDefaultsHeldAppend, BothAppendsStayOnceInMemoryAndInTheFile)
{
    const HeldAppendCase& c = GetParam();
    auto& defaults = group();
    const QString path = defaults.filePath();
    defaults.set(QStringLiteral("list"), QVariantList {QStringLiteral("V")});
    ASSERT_TRUE(defaults.synchronize());

    test::HeldWrites held({path});
    auto worker = std::async(std::launch::async, [] { return appendToList(QStringLiteral("A")); });
    if (!held.waitForHeld(1)) {
        held.release(); // lets the worker end with the test
        FAIL() << "the append's write was not held";
    }
    if (c.writeFails
        && !(QFile::remove(path) && QDir().mkpath(path + QStringLiteral("/occupied")))) {
        held.release();
        FAIL() << "cannot make the file unwritable";
    }
    const std::string expected = c.guiThreadAppendsMeanwhile ? "V A B" : "V A";
    if (c.guiThreadReloadsMeanwhile)
        defaults.synchronizeWrites();
    if (c.guiThreadAppendsMeanwhile) {
        EXPECT_EQ(joined(appendToList(QStringLiteral("B"))), expected);
    }
    held.release();
    EXPECT_EQ(joined(worker.get()), "V A");
    EXPECT_EQ(joined(defaults.object(QStringLiteral("list"))), expected);

    if (c.writeFails) {
        ASSERT_TRUE(QDir(path).removeRecursively());
    }
    ASSERT_TRUE(synchronizeSoon(defaults));
    EXPECT_EQ(joined(reopenedGroup().object(QStringLiteral("list"))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsHeldAppend,
    ::testing::Values(HeldAppendCase {{"GuiThreadAppendsMeanwhile"}, false, true, false},
                      HeldAppendCase {{"GuiThreadReloadsAndAppendsMeanwhile"}, true, true, false},
                      HeldAppendCase {{"WriteFails"}, false, false, true},
                      HeldAppendCase {
                          {"GuiThreadAppendsMeanwhileAndTheWriteFails"}, false, true, true}),
    test::CaseName {});

// ---- files of another format, nodes of unknown types ----------------------------------------

struct ForeignFileCase
{
    const char* name;
    const char* contents;
};

void PrintTo(const ForeignFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsForeignFile : public ::testing::TestWithParam<ForeignFileCase>
{
};

TEST_P(UserDefaultsForeignFile, IsReadAsEmptyAndKeptAsideBeforeItIsReplaced)
{
    const QByteArray original(GetParam().contents);
    const QString path = groupFileHolding(original);
    auto& defaults = group();
    EXPECT_FALSE(defaults.contains(QStringLiteral("k")));

    defaults.set(QStringLiteral("fresh"), true);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(bytesOf(path + QStringLiteral(".corrupt")), original);
    const QJsonObject root = QJsonDocument::fromJson(bytesOf(path)).object();
    EXPECT_EQ(root.value(QStringLiteral("format")),
              QJsonValue(QStringLiteral("velliper.defaults")));
    EXPECT_EQ(root.value(QStringLiteral("version")), QJsonValue(1));
    EXPECT_EQ(root.value(QStringLiteral("values")).toObject().keys(),
              QStringList {QStringLiteral("fresh")});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsForeignFile,
    ::testing::Values(
        ForeignFileCase {"ArrayRoot", "[1,2]"},
        ForeignFileCase {"ValuesMissing", R"({"format":"velliper.defaults","version":1})"},
        ForeignFileCase {"ValuesNotAnObject",
                         R"({"format":"velliper.defaults","version":1,"values":[]})"},
        ForeignFileCase {
            "OtherFormat",
            R"({"format":"plist","version":1,"values":{"k":{"type":"bool","value":true}}})"},
        ForeignFileCase {"FormatMissing",
                         R"({"version":1,"values":{"k":{"type":"bool","value":true}}})"},
        ForeignFileCase {
            "NewerVersion",
            R"({"format":"velliper.defaults","version":2,"values":{"k":{"type":"bool","value":true}}})"},
        ForeignFileCase {
            "VersionMissing",
            R"({"format":"velliper.defaults","values":{"k":{"type":"bool","value":true}}})"},
        ForeignFileCase {
            "VersionAsText",
            R"({"format":"velliper.defaults","version":"1","values":{"k":{"type":"bool","value":true}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserDefaults, NodesThisVersionCannotReadSurviveWritesOfOtherKeys)
{
    // What a newer companion input method might write, and values out of this version's range.
    const QByteArray unreadable[][2] = {
        {"future", R"({"type":"color","value":"#ff8800"})"},
        {"hugeInteger", R"({"type":"integer","value":1e300})"},
        {"farDate", R"({"type":"date","value":9.3e15})"},
        {"nested",
         R"({"type":"array","value":[{"type":"bool","value":true},{"type":"url","value":"x"}]})"},
        {"typeless", R"({"value":3})"},
    };
    QByteArray nodes = R"("known":{"type":"string","value":"kept"})";
    for (const auto& [key, node] : unreadable)
        nodes += ",\"" + key + "\":" + node;
    const QString path = groupFileHolding(fileWithNodes(nodes));
    const QJsonObject before = valuesOnDisk(path);

    auto& defaults = group();
    EXPECT_EQ(defaults.string(QStringLiteral("known")), QStringLiteral("kept"));
    for (const auto& [key, node] : unreadable)
        EXPECT_FALSE(defaults.contains(QString::fromLatin1(key))) << key.constData();

    defaults.set(QStringLiteral("other"), 1);
    ASSERT_TRUE(defaults.synchronize());
    const QJsonObject after = valuesOnDisk(path);
    for (const auto& [key, node] : unreadable)
        EXPECT_EQ(after.value(QString::fromLatin1(key)), before.value(QString::fromLatin1(key)))
            << key.constData();
    EXPECT_TRUE(after.contains(QStringLiteral("other")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".corrupt")));

    // This process's own write to such a key replaces the node; its removal removes it.
    defaults.set(QStringLiteral("future"), QStringLiteral("mine"));
    defaults.removeObject(QStringLiteral("hugeInteger"));
    ASSERT_TRUE(defaults.synchronize());
    const QJsonObject replaced = valuesOnDisk(path);
    EXPECT_EQ(replaced.value(QStringLiteral("future")).toObject().value(QStringLiteral("value")),
              QJsonValue(QStringLiteral("mine")));
    EXPECT_FALSE(replaced.contains(QStringLiteral("hugeInteger")));
    EXPECT_EQ(replaced.value(QStringLiteral("farDate")), before.value(QStringLiteral("farDate")));
}

// ---- dates and integers at the edges --------------------------------------------------------

struct StoredNodeCase
{
    const char* name;
    const char* node;
    QVariant expected; // invalid: the key reads as absent
};

void PrintTo(const StoredNodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsStoredNode : public ::testing::TestWithParam<StoredNodeCase>
{
};

TEST_P(UserDefaultsStoredNode, ReadsOnlyWhatItCanRepresent)
{
    const StoredNodeCase& c = GetParam();
    groupFileHolding(fileWithNodes(QByteArray(R"("k":)") + c.node));
    const QVariant read = group().object(QStringLiteral("k"));
    EXPECT_EQ(read, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsStoredNode,
    ::testing::Values(
        StoredNodeCase {"DateZero", R"({"type":"date","value":0})",
                        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)},
        StoredNodeCase {"DateWithMilliseconds", R"({"type":"date","value":1765432101.234})",
                        QDateTime::fromMSecsSinceEpoch(1765432101234, Qt::UTC)},
        StoredNodeCase {"DateYearOne", R"({"type":"date","value":-62135596800})",
                        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
        StoredNodeCase {"DateFarButRepresentable", R"({"type":"date","value":9.2e15})",
                        QDateTime::fromMSecsSinceEpoch(Q_INT64_C(9200000000000000000), Qt::UTC)},
        StoredNodeCase {"DateBeyond64BitMilliseconds", R"({"type":"date","value":9.2234e15})", {}},
        StoredNodeCase {"DateHuge", R"({"type":"date","value":1e300})", {}},
        StoredNodeCase {"DateHugeNegative", R"({"type":"date","value":-1e308})", {}},
        StoredNodeCase {"DateBelow64BitMilliseconds", R"({"type":"date","value":-9.3e15})", {}},
        StoredNodeCase {"IntegerMinimum", R"({"type":"integer","value":-9223372036854775808})",
                        QVariant::fromValue(std::numeric_limits<qint64>::min())},
        StoredNodeCase {
            "IntegerJustBelowMinimum", R"({"type":"integer","value":-9223372036854775809})", {}},
        StoredNodeCase {
            "IntegerFarBelowMinimum", R"({"type":"integer","value":-9223372036854776832})", {}},
        StoredNodeCase {
            "IntegerJustAboveMaximum", R"({"type":"integer","value":9223372036854775808})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failing saves ---------------------------------------------------------------------------

namespace {

// Makes every write of the app-group file fail by putting a folder where its lock file goes.
class BlockedLock
{
public:
    explicit BlockedLock(const QString& filePath)
        : m_path(filePath + QStringLiteral(".lock"))
    {
        QFile::remove(m_path);
        if (!QDir().mkpath(m_path))
            throw std::runtime_error("cannot block the lock file");
    }
    ~BlockedLock() { unblock(); }
    void unblock() { QDir(m_path).removeRecursively(); }

private:
    QString m_path;
};

} // namespace

TEST(UserDefaultsFailingSave, RetriesAfterTwoSecondsInsteadOfHammeringTheFile)
{
    auto& defaults = group();
    BlockedLock blocked(defaults.filePath());
    defaults.set(QStringLiteral("pending"), 1);

    // The first save is the coalesced one; the first retry comes two seconds after it fails.
    ASSERT_TRUE(test::waitUntil([&] { return defaults.failedWriteCount() >= 1; }, 5000));
    const quint64 firstFailures = defaults.failedWriteCount();
    test::spinEventLoop(1500);
    EXPECT_EQ(defaults.failedWriteCount(), firstFailures);
    // More writes while it fails do not bring the retry forward.
    defaults.set(QStringLiteral("pending"), 2);
    test::spinEventLoop(200);
    EXPECT_EQ(defaults.failedWriteCount(), firstFailures);
    ASSERT_TRUE(test::waitUntil([&] { return defaults.failedWriteCount() > firstFailures; }, 3000));

    blocked.unblock();
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(valuesOnDisk(defaults.filePath())
                  .value(QStringLiteral("pending"))
                  .toObject()
                  .value(QStringLiteral("value")),
              QJsonValue(2));
}

TEST(UserDefaultsFailingSave, SynchronizeReportsTheSaveAlreadyUnderWay)
{
    auto& defaults = group();
    defaults.set(QStringLiteral("before"), 1);
    ASSERT_TRUE(defaults.synchronize());
    const QString path = defaults.filePath();

    bool synchronized = true;
    std::thread caller;
    {
        // Another writer holds the file: the coalesced save takes the pending key and waits.
        FileLock other(path + QStringLiteral(".lock"));
        ASSERT_TRUE(other.held());
        defaults.set(QStringLiteral("late"), 2);
        test::spinEventLoop(1000);
        caller = std::thread([&] { synchronized = defaults.synchronize(); });
        test::spinEventLoop(100);
        // The file becomes unwritable before the waiting save gets to it.
        const bool blocked
            = QFile::remove(path) && QDir().mkpath(path + QStringLiteral("/occupied"));
        if (!blocked) {
            caller.join();
            FAIL() << "cannot make the file unwritable";
        }
    }
    caller.join();
    EXPECT_FALSE(synchronized);
    // The save that waited writes once the lock is let go, and fails: now a synchronisation says
    // so.
    ASSERT_TRUE(test::waitUntil([&] { return defaults.failedWriteCount() >= 1; }, 5000));
    EXPECT_EQ(defaults.synchronizeWrites(), UserDefaults::Synced::Failed);

    // Once the file can be written the pending key goes with the next synchronisation.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(valuesOnDisk(path).contains(QStringLiteral("late")));
}

namespace {

const char* nameOf(UserDefaults::Synced synced)
{
    switch (synced) {
    case UserDefaults::Synced::Written:
        return "Written";
    case UserDefaults::Synced::Pending:
        return "Pending";
    case UserDefaults::Synced::Failed:
        break;
    }
    return "Failed";
}

struct SaveUnderWayCase : test::NamedCase
{
    bool fileHasBeenFailing;
    UserDefaults::Synced expected;
};

class UserDefaultsBehindASaveUnderWay : public ::testing::TestWithParam<SaveUnderWayCase>
{
};

} // namespace

// A save of ours is held in its write past the GUI thread's wait: a synchronisation there leaves
// the writes to that save, and says whether the file has been failing.
TEST_P(UserDefaultsBehindASaveUnderWay, SynchronizeOnTheGuiThreadSaysWhetherTheFileFails)
{
    const SaveUnderWayCase& c = GetParam();
    auto& defaults = group();
    if (c.fileHasBeenFailing) {
        BlockedLock blocked(defaults.filePath());
        defaults.set(QStringLiteral("early"), 1);
        ASSERT_STREQ(nameOf(defaults.synchronizeWrites()), "Failed");
    }
    test::HeldWrites held({defaults.filePath()});
    defaults.set(QStringLiteral("late"), 2);
    auto saving = std::async(std::launch::async, [&defaults] { return defaults.synchronize(); });
    if (!held.waitForHeld(1)) {
        held.release(); // lets the save end with the test
        FAIL() << "the save's write was not held";
    }
    EXPECT_STREQ(nameOf(defaults.synchronizeWrites()), nameOf(c.expected));
    held.release();
    EXPECT_TRUE(saving.get());
    EXPECT_EQ(storedOnDisk(defaults.filePath(), QStringLiteral("late")), QJsonValue(2));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsBehindASaveUnderWay,
    ::testing::Values(SaveUnderWayCase {{"NothingFailing"}, false, UserDefaults::Synced::Pending},
                      SaveUnderWayCase {
                          {"FileHasBeenFailing"}, true, UserDefaults::Synced::Failed}),
    test::CaseName {});

// Another process holds the file while a save of ours waits for it: a write seen in the folder
// meanwhile must not stall the GUI thread's reload behind that save.
TEST(UserDefaults, ReloadNeverWaitsOnTheGuiThreadForASaveUnderWay)
{
    auto& defaults = group();
    defaults.set(QStringLiteral("before"), 1);
    ASSERT_TRUE(defaults.synchronize());
    test::spinEventLoop(100); // the watcher is set up on the event loop
    const QString path = defaults.filePath();

    auto other = std::make_unique<FileLock>(path + QStringLiteral(".lock"));
    ASSERT_TRUE(other->held());
    std::thread saver([&] {
        defaults.set(QStringLiteral("late"), 2);
        defaults.synchronize(); // waits a while for the other process's lock
    });
    // Released from another thread: with a reload waiting on the GUI thread the loop stands still.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        other.reset();
    });
    test::spinEventLoop(100);
    writeBytes(QFileInfo(path).path() + QStringLiteral("/neighbour"), "x"); // wakes the watcher

    QElapsedTimer clock;
    clock.start();
    qint64 longestGap = 0;
    qint64 last = 0;
    while (clock.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    }
    releaser.join();
    saver.join();
    EXPECT_LT(longestGap, 400) << "the GUI thread waited for the file";
    ASSERT_TRUE(
        test::waitUntil([&] { return defaults.integer(QStringLiteral("late")) == 2; }, 5000));
    // The coalesced save writes it once the other process has let go.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return valuesOnDisk(path)
                       .value(QStringLiteral("late"))
                       .toObject()
                       .value(QStringLiteral("value"))
                       .toInt()
                == 2;
        },
        5000));
}

// ---- another process holding the file ----------------------------------------------------------

namespace {

enum class Caller { GuiThread, OtherThread };
enum class Call { Synchronize, UpdateNow };

struct HeldFileCase
{
    const char* name;
    Caller caller;
    Call call;
    bool saveAlreadyWaiting; // the coalesced save took a write and waits for the lock
    // The call's bound: the GUI thread's synchronisation waits only a moment, less than another
    // thread's wait.
    qint64 withinMs;
    // The lock is let go only once every save under way has given up waiting for it.
    bool releasedAfterTheSavesGaveUp = false;
};

void PrintTo(const HeldFileCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsWhileHeld : public ::testing::TestWithParam<HeldFileCase>
{
};

} // namespace

// While another process holds the file, a write persisted now, or a first use claimed across
// processes on the GUI thread, comes back within a short bound (also behind a save of ours that is
// waiting for the lock), keeps the value in memory, and lands in the file once the lock is let go.
TEST_P(UserDefaultsWhileHeld, ReturnsSoonAndTheWriteLandsOnceTheLockIsLetGo)
{
    const HeldFileCase& c = GetParam();
    auto& defaults = group();
    defaults.set(QStringLiteral("before"), 1);
    ASSERT_TRUE(defaults.synchronize());
    const QString path = defaults.filePath();
    test::HeldLockFile other(path + QStringLiteral(".lock"));
    ASSERT_TRUE(other.held());

    test::LogCapture log;
    defaults.set(QStringLiteral("mine"), 1);
    if (c.saveAlreadyWaiting)
        test::spinEventLoop(400);
    QElapsedTimer took;
    const auto call = [&] {
        took.start();
        QVariant result;
        if (c.call == Call::Synchronize)
            result = int(defaults.synchronizeWrites());
        else
            result = claimId(QStringLiteral("ours"));
        return std::make_pair(result, took.elapsed());
    };
    std::pair<QVariant, qint64> result;
    if (c.caller == Caller::GuiThread) {
        result = call();
    } else {
        auto called = std::async(std::launch::async, call);
        if (called.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            other.release(); // lets the call end with the test
        result = called.get();
    }
    // A block of a few frames at most, never the other process's time.
    EXPECT_LT(result.second, c.withinMs) << "the call waited for the other process";
    if (c.call == Call::Synchronize)
        EXPECT_EQ(result.first, int(UserDefaults::Synced::Pending)); // not written, nor failed
    else
        EXPECT_EQ(result.first, QStringLiteral("ours")); // decided on what this process sees
    EXPECT_EQ(defaults.integer(QStringLiteral("mine")), 1);
    EXPECT_FALSE(valuesOnDisk(path).contains(QStringLiteral("mine")));

    if (c.releasedAfterTheSavesGaveUp) {
        // The coalesced save's wait runs out (its first, so it says so); the writes must still be
        // taken up again afterwards.
        EXPECT_TRUE(test::waitUntil(
            [&] { return log.contains(QStringLiteral("file.lock_held_elsewhere")); }, 5000));
    }
    other.release();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const QJsonObject disk = valuesOnDisk(path);
            return disk.contains(QStringLiteral("mine"))
                && (c.call != Call::UpdateNow || disk.contains(QStringLiteral("id")));
        },
        5000))
        << "the write was not taken up again";
    EXPECT_TRUE(valuesOnDisk(path).contains(QStringLiteral("before")));
    EXPECT_EQ(defaults.failedWriteCount(), 0u) << "a wait for the lock counted as a failed write";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsWhileHeld,
    ::testing::Values(HeldFileCase {"SynchronizeOnTheGuiThread", Caller::GuiThread,
                                    Call::Synchronize, false, 200},
                      HeldFileCase {"SynchronizeOnTheGuiThreadBehindAWaitingSave",
                                    Caller::GuiThread, Call::Synchronize, true, 200},
                      HeldFileCase {"SynchronizeOnTheGuiThreadThenEverySaveGivesUp",
                                    Caller::GuiThread, Call::Synchronize, false, 200, true},
                      HeldFileCase {"SynchronizeOnAnotherThread", Caller::OtherThread,
                                    Call::Synchronize, false, 600},
                      HeldFileCase {"UpdateNowOnTheGuiThreadBehindAWaitingSave", Caller::GuiThread,
                                    Call::UpdateNow, true, 600}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a wait has shown the other process holding on, further saves on other threads wait only a
// moment each: a service that holds a mutex of its own around its saves (the telemetry's, which
// the GUI thread takes too) does not hold it for a long wait per save.
TEST(UserDefaultsWhileHeldLong, LaterSavesWaitOnlyAMoment)
{
    auto& defaults = group();
    test::HeldLockFile other(defaults.filePath() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.held());
    defaults.set(QStringLiteral("first"), 1);
    // The coalesced save's wait for the lock runs out.
    test::spinEventLoop(
        int((std::chrono::milliseconds(250) + 2 * UserDefaults::kLockWait).count()));

    auto saves = std::async(std::launch::async, [&] {
        qint64 longest = 0;
        for (int i = 0; i < 10; ++i) {
            defaults.set(QStringLiteral("worker"), i);
            QElapsedTimer took;
            took.start();
            defaults.synchronize();
            longest = std::max(longest, took.elapsed());
        }
        return longest;
    });
    if (saves.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        other.release(); // lets the waiting save end with the test
    EXPECT_LT(saves.get(), UserDefaults::kLockWait.count() - 50) << "a save waited its long wait";

    other.release();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return storedOnDisk(defaults.filePath(), QStringLiteral("worker")) == QJsonValue(9);
        },
        5000));
    EXPECT_EQ(storedOnDisk(defaults.filePath(), QStringLiteral("first")), QJsonValue(1));
}

// ---- the save on the way out ------------------------------------------------------------------

namespace {

QJsonValue storedValue(const QJsonObject& values, const char* key)
{
    return values.value(QString::fromLatin1(key)).toObject().value(QStringLiteral("value"));
}

struct ExitSaveCase
{
    const char* name;
    bool saveAlreadyWaiting; // the coalesced save took the write and waits for the lock
    bool ownFileHeldToo; // another writer holds the standard suite's file as well
    // The other process, holding the lock, changes a key this process read before.
    bool holderChangesAKeyReadHere;
};

void PrintTo(const ExitSaveCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsExitSave : public ::testing::TestWithParam<ExitSaveCase>
{
};

} // namespace

// Another process holds the file when the program quits: the quit does not wait for it beyond a
// short while, and the write is kept all the same, beside the other process's own.
TEST_P(UserDefaultsExitSave, EndsWithoutTheLockAndKeepsBothProcessesKeys)
{
    const ExitSaveCase& c = GetParam();
    auto& defaults = group();
    defaults.set(QStringLiteral("before"), 1);
    ASSERT_TRUE(defaults.synchronize());
    const QString path = defaults.filePath();
    QStringList holding {QStringLiteral("companion"), QStringLiteral("kept")};
    if (c.holderChangesAKeyReadHere)
        holding << QStringLiteral("before") << QStringLiteral("2");
    auto other = test::startChild(QStringLiteral("holdTheFile"), holding,
                                  QProcessEnvironment::systemEnvironment(),
                                  QProcess::ForwardedErrorChannel);
    // Not on the event loop: the change the holder made must not reach this process's memory
    // before the exit save.
    while (!other->canReadLine())
        ASSERT_TRUE(other->waitForReadyRead(30000)) << "the other process did not take the lock";
    ASSERT_EQ(other->readLine().trimmed(), "holding");
    std::optional<test::HeldLockFile> ownHeld;
    if (c.ownFileHeldToo) {
        ownHeld.emplace(UserDefaults::standard().filePath() + QStringLiteral(".lock"));
        ASSERT_TRUE(ownHeld->held());
        UserDefaults::standard().set(QStringLiteral("own"), 1);
    }

    defaults.set(QStringLiteral("mine"), 1);
    if (c.saveAlreadyWaiting)
        test::spinEventLoop(1000);
    defaults.set(QStringLiteral("mine"), 2);
    ASSERT_EQ(defaults.integer(QStringLiteral("before")), 1);

    test::LogCapture log;
    QElapsedTimer took;
    took.start();
    auto quitting = std::async(std::launch::async, [] { return UserDefaults::synchronizeAll(); });
    // Far beyond the save's own wait: a bound against the wait without end.
    const bool ended = quitting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        other->kill(); // lets the waiting save end with the test
    ASSERT_TRUE(ended) << "the save waited for the other process";
    // One wait for every file held, not one each.
    EXPECT_LT(took.elapsed(), UserDefaults::kExitLockWait.count() * 3 / 2);
    EXPECT_TRUE(quitting.get());
    const QJsonObject written = valuesOnDisk(path);
    EXPECT_EQ(storedValue(written, "mine").toInt(), 2);
    EXPECT_EQ(storedValue(written, "companion").toString(), QStringLiteral("kept"));
    // Only this process's own writes are applied, not what it read before.
    EXPECT_EQ(storedValue(written, "before").toInt(), c.holderChangesAKeyReadHere ? 2 : 1);
    EXPECT_TRUE(log.contains(QStringLiteral("file.lock_wait_ended")));
    if (c.ownFileHeldToo) {
        EXPECT_EQ(storedValue(valuesOnDisk(UserDefaults::standard().filePath()), "own").toInt(), 1);
    }

    // Once the other process lets go, a save that waited for it leaves the latest value.
    ownHeld.reset();
    other->closeWriteChannel();
    ASSERT_TRUE(other->waitForFinished(20000));
    EXPECT_EQ(other->exitCode(), 0);
    ASSERT_TRUE(defaults.synchronize());
    const QJsonObject after = valuesOnDisk(path);
    EXPECT_EQ(storedValue(after, "mine").toInt(), 2);
    EXPECT_EQ(storedValue(after, "companion").toString(), QStringLiteral("kept"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsExitSave,
    ::testing::Values(ExitSaveCase {"AWritePending", false, false, false},
                      ExitSaveCase {"ASaveAlreadyWaitingForTheLock", true, false, false},
                      ExitSaveCase {"TwoFilesHeld", false, true, false},
                      ExitSaveCase {"TheHolderChangesAKeyReadHere", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The way out while another process holds the file: the work on the threads the quit waits for
// (the telemetry's saving its queue of events, an append on the pool claiming the lock for a
// read-modify-write) ends with the exit save's wait instead of waiting on for the lock, and the
// exit save after that work has ended writes what it left at once, without a second wait.
TEST(UserDefaultsWayOut, BackgroundWorkEndsWithTheExitSaveAndTheLastDoesNotWaitAgain)
{
    auto& defaults = group();
    test::HeldLockFile other(defaults.filePath() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.held());
    auto saves = std::async(std::launch::async, [&] {
        for (int i = 1; i <= 10; ++i) {
            defaults.set(QStringLiteral("background"), i);
            defaults.synchronize();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto append = std::async(std::launch::async, [] { return claimId(QStringLiteral("ours")); });
    // The quit comes while that work is under way.
    ASSERT_TRUE(test::waitUntil([&] {
        return defaults.integer(QStringLiteral("background")) >= 2;
    })) << "a save on a background thread waited for the lock";

    EXPECT_TRUE(UserDefaults::synchronizeAll()); // the quit's exit save, its one wait
    const auto soon = std::chrono::milliseconds(1500);
    const bool ended = saves.wait_for(soon) == std::future_status::ready
        && append.wait_for(soon) == std::future_status::ready;
    if (!ended)
        other.release(); // lets the waiting work end with the test
    ASSERT_TRUE(ended) << "work on a background thread waited for the lock";
    EXPECT_EQ(append.get(), QStringLiteral("ours"));

    defaults.set(QStringLiteral("last"), 1);
    QElapsedTimer last;
    last.start();
    EXPECT_TRUE(UserDefaults::synchronizeAll());
    EXPECT_LT(last.elapsed(), 1000) << "the last exit save waited for the lock again";
    const QJsonObject written = valuesOnDisk(defaults.filePath());
    EXPECT_EQ(storedValue(written, "background").toInt(), 10);
    EXPECT_EQ(storedValue(written, "id").toString(), QStringLiteral("ours"));
    EXPECT_EQ(storedValue(written, "last").toInt(), 1);
}

// ---- the last exit save, past the way out's wait --------------------------------------------

namespace {

enum class Writer { OurOwnSave, TheOtherProcess };

struct LastExitSaveCase
{
    const char* name;
    Writer writer; // whose write is under way when the exit save comes
};

void PrintTo(const LastExitSaveCase& c, std::ostream* out)
{
    *out << c.name;
}

class UserDefaultsLastExitSave : public ::testing::TestWithParam<LastExitSaveCase>
{
};

} // namespace

// The way out's wait has run out (an exit save waited for another process), and a later exit
// save meets a write under way that ends a moment later: it waits for that write and makes its own
// after it, so that neither replaces the other.
TEST_P(UserDefaultsLastExitSave, WaitsForAWriteUnderWayForAMomentAndKeepsBoth)
{
    auto& defaults = group();
    const QString path = defaults.filePath();
    {
        test::HeldLockFile other(path + QStringLiteral(".lock"));
        ASSERT_TRUE(other.held());
        defaults.set(QStringLiteral("first"), 1);
        ASSERT_TRUE(UserDefaults::synchronizeAll());
    }

    // The write under way holds the file's lock: a save of ours held in its write, or the other
    // process about to put in place the file as it read it with its own key.
    std::optional<test::HeldWrites> slowDisk;
    std::thread ourSave;
    std::optional<FileLock> otherLock;
    const QString otherCopy = path + QStringLiteral(".other");
    if (GetParam().writer == Writer::OurOwnSave) {
        slowDisk.emplace(QStringList {path});
        defaults.set(QStringLiteral("underWay"), 1);
        ourSave = std::thread([&defaults] { defaults.synchronize(); });
    } else {
        otherLock.emplace(path + QStringLiteral(".lock"));
        QJsonObject root = QJsonDocument::fromJson(bytesOf(path)).object();
        QJsonObject values = root.value(QStringLiteral("values")).toObject();
        values.insert(QStringLiteral("underWay"),
                      QJsonObject {{QStringLiteral("type"), QStringLiteral("integer")},
                                   {QStringLiteral("value"), 1}});
        root.insert(QStringLiteral("values"), values);
        writeBytes(otherCopy, QJsonDocument(root).toJson());
    }
    const auto endTheWrite = [&] {
        if (slowDisk) {
            slowDisk->release();
            ourSave.join();
        } else {
            std::rename(QFile::encodeName(otherCopy).constData(),
                        QFile::encodeName(path).constData());
            otherLock.reset();
        }
    };
    if (slowDisk && !slowDisk->waitForHeld(1)) {
        endTheWrite();
        FAIL() << "the save of ours did not come to its write";
    }
    ASSERT_TRUE(!otherLock || otherLock->held());

    defaults.set(QStringLiteral("last"), 1);
    test::LogCapture log;
    auto quitting = std::async(std::launch::async, [] { return UserDefaults::synchronizeAll(); });
    // The write under way ends as soon as the exit save waits for it; one that does not wait ends
    // before it.
    const QDeadlineTimer patience(10000);
    while (!log.contains(QStringLiteral("exit_save.waits"))
           && quitting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready
           && !patience.hasExpired()) { }
    endTheWrite();
    ASSERT_EQ(quitting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(quitting.get());
    const QJsonObject written = valuesOnDisk(path);
    EXPECT_EQ(storedValue(written, "underWay").toInt(), 1);
    EXPECT_EQ(storedValue(written, "last").toInt(), 1) << "the write under way replaced ours";
    EXPECT_EQ(storedValue(written, "first").toInt(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("file.lock_wait_ended")));
}

INSTANTIATE_TEST_SUITE_P(Table, UserDefaultsLastExitSave,
                         ::testing::Values(LastExitSaveCase {"OurOwnSave", Writer::OurOwnSave},
                                           LastExitSaveCase {"TheOtherProcess",
                                                             Writer::TheOtherProcess}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- temporary copies of killed writers -----------------------------------------------------

TEST(UserDefaultsTemporaries, OpeningRemovesOnlyOurOwnStaleCopies)
{
    const QString path = group().filePath();
    UserDefaults::resetAllForTesting();
    const QString folder = QFileInfo(path).path();
    const QString name = QFileInfo(path).fileName();
    const QStringList ours {name + QStringLiteral(".tmp-Ab12Cd"),
                            name + QStringLiteral(".tmp-000000")};
    const QStringList others {
        name + QStringLiteral(".tmp-abc"), // too short
        name + QStringLiteral(".tmp-Ab12Cd7"), // too long
        name + QStringLiteral(".tmp-Ab 2Cd"), // not a letter or digit
        QStringLiteral("other.json.tmp-Ab12Cd"), // another file's
        name + QStringLiteral(".corrupt"),
    };
    for (const QString& file : ours + others)
        writeBytes(folder + u'/' + file, "copy");

    group();
    for (const QString& file : ours)
        EXPECT_FALSE(QFile::exists(folder + u'/' + file)) << file.toStdString();
    for (const QString& file : others)
        EXPECT_TRUE(QFile::exists(folder + u'/' + file)) << file.toStdString();
}

TEST(UserDefaultsTemporaries, ACopyIsLeftAloneWhileAnotherWriterHoldsTheLock)
{
    const QString path = group().filePath();
    UserDefaults::resetAllForTesting();
    const QString copy = path + QStringLiteral(".tmp-Live01");
    writeBytes(copy, "being written");
    {
        FileLock writer(path + QStringLiteral(".lock"));
        ASSERT_TRUE(writer.held());
        group();
        EXPECT_TRUE(QFile::exists(copy));
    }
    reopenedGroup();
    EXPECT_FALSE(QFile::exists(copy));
}

TEST(UserDefaultsTemporaries, KilledWritersLeaveNothingBehindTheNextOpening)
{
    group().set(QStringLiteral("before"), QStringLiteral("kept"));
    ASSERT_TRUE(group().synchronize());
    const QString path = group().filePath();
    bool leftACopy = false;
    for (int round = 0; round < 20 && !leftACopy; ++round) {
        auto writer = test::startChild(QStringLiteral("writeForever"));
        // Kill it the moment one of its temporary copies shows up, in the middle of a write.
        QElapsedTimer waited;
        waited.start();
        while (temporariesBeside(path).isEmpty() && waited.elapsed() < 30000) { }
        ::kill(pid_t(writer->processId()), SIGKILL);
        ASSERT_TRUE(writer->waitForFinished(10000));
        leftACopy = !temporariesBeside(path).isEmpty();
    }
    ASSERT_TRUE(leftACopy) << "no kill landed inside a write";

    auto& reopened = reopenedGroup();
    EXPECT_EQ(temporariesBeside(path), QStringList());
    EXPECT_EQ(reopened.string(QStringLiteral("before")), QStringLiteral("kept"));
}
