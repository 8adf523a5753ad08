// Recall over large dictionaries and the input-method snapshot of a large dictionary.
#include "BenchText.h"
#include "dictionary/DictionaryPhraseStore.h"
#include "dictionary/DictionaryRecallPlanner.h"
#include "dictionary/InputMethodDictionarySnapshotStore.h"
#include "dictionary/SharedDictionaryModel.h"
#include "dictionary/recall/CharacterReadings.h"
#include "foundation/TestHooks.h"
#include "platform/ModelContext.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <random>

using namespace velliper;
using namespace velliper::bench;

namespace {

// Measures how long phrase recall over a generated dictionary takes, and how long it takes to
// encode, save and read back a large one. The recall and encoding benchmarks work on entries built
// in memory by makeDictionary, while the store benchmarks first put such entries into the shared
// model through fillStore. Generation happens before the timed loops, and its random engines have
// fixed seeds, so runs stay comparable. main points the home directories at a temporary folder
// before a benchmark can open the store.
QString randomLatin(std::mt19937& random, int length)
{
    std::uniform_int_distribution<int> pick('a', 'z');
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(pick(random));
    return text;
}

// Mostly Chinese terms of two to four characters, some Latin words, a third with aliases.
std::vector<std::shared_ptr<DictionaryEntry>> makeDictionary(int count)
{
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> length(2, 4);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::shared_ptr<DictionaryEntry>> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // One draw from 0 to 99 picks the shape: below 80 a Chinese term, 80 to 94 a Latin word of
        // 3 to 5 letters, 95 and up three capitals followed by a two-character term.
        const int kind = percent(random);
        QString text = kind < 80 ? randomTerm(random, length(random))
            : kind < 95          ? randomLatin(random, length(random) + 1)
                                 : randomLatin(random, 3).toUpper() + randomTerm(random, 2);
        auto entry = std::make_shared<DictionaryEntry>(
            QUuid::createUuid(), QString(), QString(), DictionaryEntry::EntryType::CustomPhrase,
            QString(), text, percent(random) < 5, QStringLiteral("app"), false,
            percent(random) < 20 ? 50 : 0, percent(random) < 20, percent(random), QString(), 0,
            QString());
        // The second draw happens only for Chinese terms, so aliases go to about a third of those,
        // roughly 26 in 100 of all entries.
        if (kind < 80 && percent(random) < 33) {
            // Two aliases are stored: the full reading and its first syllable alone, so syllables
            // a, b, c give [a, b, c] and [a].
            const QStringList syllables = recall::phoneticSyllables(text);
            entry->pronunciationAliasesText
                = DictionaryPronunciationAliasCodec::encode({syllables, syllables.mid(0, 1)});
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

QString transcript()
{
    std::mt19937 random(7);
    QString text;
    // If each round adds 13 characters, the size first divides by 5 at 65, where the Latin word
    // makes it 70, and again at 135. The loop ends at 210 and the final cut brings that to 200.
    while (text.size() < 200) {
        text += randomChinese(random, 12);
        text += QStringLiteral("，");
        if (text.size() % 5 == 0)
            text += QStringLiteral(" GPT ");
    }
    return text.left(200);
}

void BM_RecallPlanner(benchmark::State& state)
{
    const auto entries = makeDictionary(int(state.range(0)));
    const QString text = transcript();
    size_t selected = 0;
    for (auto _ : state) {
        const auto result = DictionaryRecallPlanner::selectRelevantEntries(text, entries, {80});
        selected = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["selected"] = double(selected);
    // Counted after the timed loop: how many enabled entries score above zero, to set beside the
    // number selected.
    int scoring = 0;
    for (const auto& entry : entries)
        scoring += !entry->isDisabled && DictionaryRecallPlanner::score(*entry, text) > 0;
    state.counters["scoring"] = scoring;
}
BENCHMARK(BM_RecallPlanner)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every term seen for the first time (a new process or a freshly synced dictionary).
void BM_RecallPlannerFirstCall(benchmark::State& state)
{
    const auto entries = makeDictionary(int(state.range(0)));
    const QString text = transcript();
    DictionaryRecallPlanner::selectRelevantEntries(text, entries, {80}); // character readings
    for (auto _ : state) {
        // Clearing the cache and copying the entries stay off the clock, but must be repeated each
        // iteration or only the first would meet unseen terms.
        state.PauseTiming();
        runTestResets(); // drops the per-term cache
        std::vector<std::shared_ptr<DictionaryEntry>> fresh; // copies carry nothing derived
        for (const auto& entry : entries)
            fresh.push_back(std::make_shared<DictionaryEntry>(*entry));
        state.ResumeTiming();
        benchmark::DoNotOptimize(DictionaryRecallPlanner::selectRelevantEntries(text, fresh, {80}));
    }
}
BENCHMARK(BM_RecallPlannerFirstCall)->Arg(10000)->Unit(benchmark::kMillisecond);

std::vector<DictionaryPhrase> makePhrases(int count)
{
    std::vector<DictionaryPhrase> phrases;
    for (const auto& entry : makeDictionary(count)) {
        // Replaces whatever makeDictionary set, so each phrase carries the same two aliases and
        // trigger; this must come before fromEntry reads the entry.
        entry->pronunciationAliasesText
            = QStringLiteral(R"([["ren","gong","zhi","neng"],["ren","gong"]])");
        entry->trigger = QStringLiteral("rgzn");
        phrases.push_back(DictionaryPhrase::fromEntry(*entry));
    }
    return phrases;
}

void BM_SnapshotWrite(benchmark::State& state)
{
    const auto phrases = makePhrases(int(state.range(0)));
    for (auto _ : state)
        InputMethodDictionarySnapshotStore::save(phrases);
}
BENCHMARK(BM_SnapshotWrite)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncode(benchmark::State& state)
{
    const auto phrases = makePhrases(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(InputMethodDictionarySnapshotStore::encode(phrases));
}
BENCHMARK(BM_SnapshotEncode)->Arg(10000)->Unit(benchmark::kMillisecond);

// The whole rewrite after a change: read the phrases from the store, then write the file.
void fillStore(int count)
{
    ModelContext context(SharedDictionaryModel::container());
    // The library may call a benchmark function several times, and two benchmarks share this
    // store, so one existing entry is enough to skip filling. The first count therefore fixes the
    // size for the whole process.
    if (!context.fetch<DictionaryEntry>(FetchDescriptor<DictionaryEntry>().limited(1)).empty())
        return;
    for (const auto& entry : makeDictionary(count))
        context.insert(entry);
    context.save();
}

void BM_SnapshotFromStore(benchmark::State& state)
{
    fillStore(int(state.range(0)));
    for (auto _ : state)
        InputMethodDictionarySnapshotStore::save(DictionaryPhraseStore::phrases(true));
}
BENCHMARK(BM_SnapshotFromStore)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_EntriesFromStore(benchmark::State& state)
{
    fillStore(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(DictionaryPhraseStore::entries(true));
}
BENCHMARK(BM_EntriesFromStore)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application object, so the folder is removed only after that object is
    // gone.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
