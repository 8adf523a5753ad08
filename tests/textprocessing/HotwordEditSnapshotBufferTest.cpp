/*
 * Exercises the buffer that collects edits of one typed text and picks a single one to emit. reset
 * sets the original, saveIfValid judges a later text against it and returns nothing when it is
 * accepted or the reason when it is not, and flush emits the best candidate through a callback.
 * State carries over between these calls, so their order decides the result: after an emit,
 * further flushes give nothing until a reset. The overlap helpers are static and are tested
 * without a buffer.
 */
#include "textprocessing/HotwordEditSnapshotBuffer.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace Qt::StringLiterals;
using Reason = LocalHotwordRules::EditedSnapshotRejectionReason;
using Buffer = HotwordEditSnapshotBuffer;

namespace {

struct Emitted
{
    QList<std::pair<QString, QString>> pairs;
    // The callback holds a pointer to this object, so the object must outlive every use of it.
    Buffer::Emit function()
    {
        return [this](const QString& original, const QString& edited) {
            pairs.append({original, edited});
        };
    }
};

TEST(HotwordEditSnapshotBuffer, IdleSavesNothing)
{
    Buffer buffer;
    EXPECT_EQ(buffer.maxTokenLength(), 10);
    // Without a reset there is no original to compare with, and the text is answered with NoChange
    // instead of being saved.
    EXPECT_EQ(buffer.saveIfValid(u"我在北京工作"_s), Reason::NoChange);
    Emitted emitted;
    EXPECT_EQ(buffer.flush(emitted.function()),
              Buffer::FlushResult(Buffer::FlushOutcome::NoTransitions));
    EXPECT_TRUE(emitted.pairs.isEmpty());
}

TEST(HotwordEditSnapshotBuffer, EmitsTheBestCandidateOnceAndKeepsCollectingAgainstIt)
{
    Buffer buffer;
    buffer.reset(u"我在北经工作"_s);
    EXPECT_EQ(buffer.saveIfValid(u"我在北京工作"_s), std::nullopt);
    ASSERT_EQ(buffer.editCandidates().size(), 1);
    // The index is 0 for the first edit. The overlap is 5, as 我在北 and 工作 stay and one of the 6
    // characters changes.
    EXPECT_EQ(buffer.editCandidates()[0],
              (Buffer::EditCandidate {u"我在北京工作"_s, u"valid_edit"_s, 0, 5}));
    EXPECT_EQ(buffer.pendingTransitions(),
              (QList<Buffer::Transition> {{u"我在北经工作"_s, u"我在北京工作"_s}}));

    Emitted emitted;
    EXPECT_EQ(buffer.flush(emitted.function()),
              Buffer::FlushResult(Buffer::UsedCandidate {u"valid_edit"_s}));
    EXPECT_EQ(emitted.pairs,
              (QList<std::pair<QString, QString>> {{u"我在北经工作"_s, u"我在北京工作"_s}}));
    EXPECT_TRUE(buffer.didFlushFinalEdit());
    // Emitting moves the original on to the emitted text, which is why the same text counts as
    // NoChange further down.
    EXPECT_EQ(buffer.fixedOriginalText(), u"我在北京工作"_s);
    EXPECT_TRUE(buffer.pendingTransitions().isEmpty());

    // Flushed: nothing more is emitted, but edits are judged against the emitted text.
    EXPECT_EQ(buffer.flush(emitted.function()),
              Buffer::FlushResult(Buffer::FlushOutcome::AlreadyFlushed));
    EXPECT_EQ(emitted.pairs.size(), 1);
    EXPECT_EQ(buffer.saveIfValid(u"我在北京工作"_s), Reason::NoChange);
    EXPECT_EQ(buffer.saveIfValid(u"我在南京工作"_s), std::nullopt);
}

TEST(HotwordEditSnapshotBuffer, EqualOverlapPrefersTheLaterEdit)
{
    Buffer buffer;
    buffer.reset(u"我在北经工作"_s);
    ASSERT_EQ(buffer.saveIfValid(u"我在北京工作"_s), std::nullopt);
    // Both edits keep 我在北 and 工作, 5 characters each, so the later one wins the tie.
    ASSERT_EQ(buffer.saveIfValid(u"我在北晶工作"_s), std::nullopt);
    EXPECT_EQ(buffer.nextObservedIndex(), 2);
    Emitted emitted;
    buffer.flush(emitted.function());
    ASSERT_EQ(emitted.pairs.size(), 1);
    EXPECT_EQ(emitted.pairs[0].second, u"我在北晶工作"_s);
}

TEST(HotwordEditSnapshotBuffer, LargerOverlapWinsOverALaterEdit)
{
    Buffer buffer;
    buffer.reset(u"我在北经工作"_s);
    ASSERT_EQ(buffer.saveIfValid(u"我在北京工作"_s), std::nullopt); // overlap 5
    ASSERT_EQ(buffer.saveIfValid(u"我在南京工作"_s), std::nullopt); // overlap 4
    Emitted emitted;
    // Overlap ranks first and the order of arrival just breaks ties, so 5 beats 4 although it came
    // earlier.
    buffer.flush(emitted.function());
    ASSERT_EQ(emitted.pairs.size(), 1);
    EXPECT_EQ(emitted.pairs[0].second, u"我在北京工作"_s);
}

TEST(HotwordEditSnapshotBuffer, APinyinLikeEditDropsEverythingSaved)
{
    Buffer buffer;
    buffer.reset(u"请联系李明"_s);
    ASSERT_EQ(buffer.saveIfValid(u"请联系李敏"_s), std::nullopt);
    // The rejection also removes the valid edit saved just before, together with its transition.
    EXPECT_EQ(buffer.saveIfValid(u"请联系李明 ni hao"_s), Reason::PinyinLike);
    EXPECT_TRUE(buffer.editCandidates().isEmpty());
    EXPECT_TRUE(buffer.pendingTransitions().isEmpty());
    Emitted emitted;
    EXPECT_EQ(buffer.flush(emitted.function()),
              Buffer::FlushResult(Buffer::FlushOutcome::NoTransitions));
    EXPECT_TRUE(emitted.pairs.isEmpty());
}

TEST(HotwordEditSnapshotBuffer, OtherRejectionsLeaveTheBufferAsItWas)
{
    Buffer buffer;
    buffer.reset(u"我在北经工作"_s);
    ASSERT_EQ(buffer.saveIfValid(u"我在北京工作"_s), std::nullopt);
    // Unlike pinyin, blank text and text without Chinese characters touch neither the candidates
    // nor the index.
    EXPECT_EQ(buffer.saveIfValid(u"   "_s), Reason::Empty);
    EXPECT_EQ(buffer.saveIfValid(u"hello"_s), Reason::NoHan);
    EXPECT_EQ(buffer.editCandidates().size(), 1);
    EXPECT_EQ(buffer.nextObservedIndex(), 1);
}

TEST(HotwordEditSnapshotBuffer, TooLittleUnchangedContextCountsTheEditButSavesNothing)
{
    Buffer buffer;
    // 12 characters need 2 unchanged ones; replacing all but one leaves 1.
    buffer.reset(u"一二三四五六七八九十百千"_s);
    // Only 一 is kept. The index still moves on to 1, so an edit that lacks context uses up a
    // number without leaving a candidate.
    EXPECT_EQ(buffer.saveIfValid(u"一甲乙丙丁戊己庚辛壬癸子"_s), Reason::NoValidDiff);
    EXPECT_EQ(buffer.nextObservedIndex(), 1);
    EXPECT_TRUE(buffer.editCandidates().isEmpty());
}

TEST(HotwordEditSnapshotBuffer, ResetStartsOver)
{
    // A limit other than the default of 10 shows that reset keeps what the constructor was given.
    Buffer buffer(7);
    buffer.reset(u"我在北经工作"_s);
    ASSERT_EQ(buffer.saveIfValid(u"我在北京工作"_s), std::nullopt);
    Emitted emitted;
    buffer.flush(emitted.function());
    buffer.reset(std::nullopt);
    EXPECT_FALSE(buffer.fixedOriginalText());
    EXPECT_FALSE(buffer.didFlushFinalEdit());
    EXPECT_EQ(buffer.nextObservedIndex(), 0);
    EXPECT_EQ(buffer.maxTokenLength(), 7);
}

struct OverlapCase
{
    qsizetype originalLength;
    qsizetype required;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OverlapCase.
void PrintTo(const OverlapCase& c, std::ostream* os)
{
    *os << c.originalLength << " characters";
}

class ContextOverlap : public ::testing::TestWithParam<OverlapCase>
{
};

TEST_P(ContextOverlap, GrowsWithTheOriginal)
{
    // The limit is tested from both sides: for 12 characters an overlap of 2 passes and 1 fails.
    const QString original(GetParam().originalLength, u'北');
    EXPECT_TRUE(Buffer::hasEnoughContextOverlap(GetParam().required, original, u"京"_s));
    EXPECT_FALSE(Buffer::hasEnoughContextOverlap(GetParam().required - 1, original, u"京"_s));
}

// From 5 characters on, the values fit a sixth of the length, rounded down and kept between 2 and
// 4: 17 gives 2, 18 gives 3, 24 gives 4 and 300 still 4.
INSTANTIATE_TEST_SUITE_P(Lengths, ContextOverlap,
                         ::testing::Values(OverlapCase {1, 1}, OverlapCase {4, 1},
                                           OverlapCase {5, 2}, OverlapCase {11, 2},
                                           OverlapCase {12, 2}, OverlapCase {17, 2},
                                           OverlapCase {18, 3}, OverlapCase {24, 4},
                                           OverlapCase {30, 4}, OverlapCase {300, 4}));

TEST(HotwordEditSnapshotBuffer, OverlapOfEmptyTextsIsNone)
{
    EXPECT_EQ(Buffer::contextOverlap(u"北京"_s, u"  "_s), 0);
    EXPECT_EQ(Buffer::contextOverlap(u"我在北经工作"_s, u"我在北京工作"_s), 5);
    // A blank original fails even with an overlap of 9, so the number alone does not decide.
    EXPECT_FALSE(Buffer::hasEnoughContextOverlap(9, u" "_s, u"北京"_s));
}

} // namespace
