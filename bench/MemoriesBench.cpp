// The dictation path's local work on memories and text: resolving a request against many
// memories and contacts, and the clean-up client's preparation and output chain on a long text.
#include "BenchText.h"
#include "dictionary/DictionaryEntry.h"
#include "dictionary/SharedDictionaryModel.h"
#include "memories/FavoriteShortcutResolver.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/MemoryContactKeys.h"
#include "memories/MemoryContactSettings.h"
#include "memories/MemoryContactSnapshotStore.h"
#include "platform/ModelContext.h"
#include "platform/UserDefaults.h"
#include "textprocessing/TextCleaner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <random>

using namespace velliper;
using namespace velliper::bench;

namespace {

// Builds memories from a fixed seed, so the same count gives the same texts on each call; the ids
// alone are fresh, since createUuid does not draw from this generator. Every draw moves the
// sequence on, so adding or reordering one changes all the texts after it, and with them what the
// benchmarks measure.
std::vector<FavoriteShortcutSnapshot> makeMemories(int count)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> length(2, 3);
    std::uniform_int_distribution<int> aliases(0, 2);
    std::vector<FavoriteShortcutSnapshot> memories;
    for (int i = 0; i < count; ++i) {
        QStringList aliasList;
        // The alias count is drawn once, in the loop's initialiser, so a memory gets zero, one or
        // two aliases.
        for (int a = aliases(random); a > 0; --a)
            aliasList.append(randomTerm(random, 4));
        // Usage counts cycle through 0 to 6 and the times rise by one second per memory, so counts
        // repeat while times are distinct.
        memories.push_back({QUuid::createUuid(), randomTerm(random, 2),
                            randomTerm(random, length(random)), aliasList,
                            randomChinese(random, 20), FavoriteShortcut::Kind::ManualText,
                            QString(), true, i % 7, Timestamp::fromSecondsSince1970(1000 + i),
                            Timestamp::fromSecondsSince1970(1000 + i)});
    }
    return memories;
}

std::vector<FavoriteShortcutContactSnapshot> makeContacts(int count)
{
    std::mt19937 random(12);
    std::uniform_int_distribution<int> length(2, 3);
    std::vector<FavoriteShortcutContactSnapshot> contacts;
    for (int i = 0; i < count; ++i) {
        const QString name = randomTerm(random, length(random));
        contacts.push_back(
            {QStringLiteral("C%1|").arg(i) + name,
             name,
             {QStringLiteral("138 %1 0000").arg(i, 4, 10, QChar(u'0'))},
             i % 3 ? QStringList {} : QStringList {QStringLiteral("c%1@example.com").arg(i)}});
    }
    return contacts;
}

// 100 characters naming two memories and a contact's phone among ordinary speech.
QString request(const std::vector<FavoriteShortcutSnapshot>& memories,
                const std::vector<FavoriteShortcutContactSnapshot>& contacts)
{
    // The fixed indexes below need at least 401 memories and 1235 contacts, and operator[] does
    // not report a shorter list; the callers pass 500 and 2000.
    std::mt19937 random(13);
    QString text = randomChinese(random, 20) + memories[17].title() + randomChinese(random, 20)
        + contacts[1234].name + QStringLiteral("的电话") + randomChinese(random, 20)
        + memories[400].title();
    // Filler brings the text up to 100 UTF-16 units, however long the drawn titles and name turned
    // out.
    text += randomChinese(random, int(100 - text.size()));
    return text.left(100);
}

void BM_ResolveVoiceIntent(benchmark::State& state)
{
    // Built ahead of the loop, so that only the resolving is timed.
    const auto memories = makeMemories(500);
    const auto contacts = makeContacts(2000);
    const QString text = request(memories, contacts);
    size_t options = 0;
    for (auto _ : state) {
        const auto resolution
            = FavoriteShortcutResolver::resolveVoiceIntent(text, memories, contacts);
        // Every iteration resolves the same input, so keeping the last count is enough; a changed
        // "options" figure between runs means that the resolver's result changed, not just its
        // speed.
        options = resolution.options.size();
        benchmark::DoNotOptimize(resolution.options.data());
    }
    state.counters["options"] = double(options);
}
BENCHMARK(BM_ResolveVoiceIntent)->Unit(benchmark::kMicrosecond);

// Makes entries of which about 85% are random terms and the rest short Latin ones that repeat.
std::vector<std::shared_ptr<DictionaryEntry>> makeDictionary(int count)
{
    std::mt19937 random(14);
    std::uniform_int_distribution<int> length(2, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::shared_ptr<DictionaryEntry>> entries;
    for (int i = 0; i < count; ++i) {
        // percent covers 0 to 99, so "below 85" holds for 85 values in 100. Otherwise the index
        // picks one of ten texts: entry 23 becomes "k3s", as would entry 33, so duplicates are
        // part of the load.
        QString text = percent(random) < 85 ? randomTerm(random, length(random))
                                            : QStringLiteral("k%1s").arg(i % 10);
        entries.push_back(std::make_shared<DictionaryEntry>(
            QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
            QString(), text, false, QStringLiteral("app"), false, 0, false, 0, QString(), 0,
            QString()));
    }
    return entries;
}

// The stored memories and contacts of the store and settings of this process's temporary home.
void fillMemoriesAndContacts(const std::vector<FavoriteShortcutSnapshot>& memories,
                             const std::vector<FavoriteShortcutContactSnapshot>& contacts)
{
    // The library may call a benchmark function several times, and once more for each argument.
    // Since makeMemories gives new ids each time, inserting without this check would pile up
    // copies; the stored ones keep the ids of the first call but have the same texts.
    ModelContext context(SharedDictionaryModel::container());
    if (context.fetch<FavoriteShortcut>().empty()) {
        for (const auto& m : memories)
            context.insert(std::make_shared<FavoriteShortcut>(
                m.id, m.modifier, m.subject, m.aliases, m.content, m.kind, m.contactIdentifier,
                m.enabled, m.usageCount, m.createdAt, m.modifiedAt));
        context.save();
    }
    MemoryContactSettings::setEnabled(true);
    MemoryContactKeys::snapshots.set(MemoryContactSettings::defaults(),
                                     *MemoryContactSnapshotStore::encodeSnapshots(contacts));
}

// A 2,000-character dictation with spelled-out letters, and the service's answer to it: the
// text with an echoed term list in front and a recalled term appended.
struct LongDictation
{
    QString text;
    QString answer;
};

// Starts from the short request, so the long text still names stored memories and a contact, then
// adds pieces until 2000 is reached and cuts the overshoot. Piece 4 ends in spelled-out letters,
// piece 9 in a comma and the question, piece 36 in both the letters and the question.
LongDictation longDictation(const std::vector<FavoriteShortcutSnapshot>& memories,
                            const std::vector<FavoriteShortcutContactSnapshot>& contacts)
{
    std::mt19937 random(15);
    QString text = request(memories, contacts);
    int sentence = 0;
    while (text.size() < 2000) {
        text += randomChinese(random, 24);
        text += ++sentence % 4 == 0 ? QStringLiteral(" a p i ") : QStringLiteral("，");
        if (sentence % 9 == 0)
            text += QStringLiteral("真的吗?!");
    }
    text = text.left(2000);
    return {text,
            QStringLiteral("用户常用词：\n- 示例 置信度分值 5\n\n") + text
                + QStringLiteral("。示例词语")};
}

// Times the preparation of the text and the handling of the answer together, with no service
// called. The stores must be filled before the shortcuts call below, as a cache filled earlier
// would not have these memories.
void BM_CleanUpLocalWork(benchmark::State& state)
{
    const auto memories = makeMemories(500);
    const auto contacts = makeContacts(2000);
    fillMemoriesAndContacts(memories, contacts);
    const auto entries = makeDictionary(int(state.range(0)));
    const LongDictation dictation = longDictation(memories, contacts);
    UserDefaults::standard().set(QStringLiteral("mode.speak.punctuationPreference"),
                                 QStringLiteral("咆哮派"));
    UserDefaults::standard().set(QStringLiteral("mode.speak.separator"), QStringLiteral("空格"));
    FavoriteShortcutStore::shortcuts(false); // the cache is filled once per process
    qsizetype outputLength = 0;
    for (auto _ : state) {
        // The preparation made from the spoken text is handed on to the guard, which sets it
        // against the answer; both get the same mode and entries.
        const auto preparation = TextCleaner::prepare(
            dictation.text, VoiceOutputMode::OralTranscript, std::nullopt, entries);
        const QString out = TextCleaner::applyLocalSpeakPostProcessing(
            TextCleaner::guardedOutput(dictation.answer, preparation,
                                       VoiceOutputMode::OralTranscript, entries),
            VoiceOutputMode::OralTranscript);
        outputLength = out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.counters["output_chars"] = double(outputLength);
}
// The argument is the number of dictionary entries; memories and contacts stay the same, so the
// gap between the two results is the dictionary's share.
BENCHMARK(BM_CleanUpLocalWork)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

// The environment is set before anything opens a store or settings, which keeps the benchmark's
// data out of the user's own home. The folder is declared first, so it is removed last, after the
// application object is gone.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    // The log lines of each call are not local work; keep them out of the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("com.norvessa.velliper.*=false"));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
