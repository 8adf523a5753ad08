/*
 * Drives a FocusedTextHotwordObserver over a scripted accessibility tree and a hand-advanced
 * clock, so polls, deadlines and delays run without real waiting. The usual path is to capture a
 * target, put the typed text into the field, start, let a poll anchor on that text, then edit the
 * field and let a further poll record the edit. An edit is noticed by the poll that follows it, so
 * the order of edit and clock advance matters. Results are read from the pairs given to the
 * handler and from log lines, which also show why nothing was handed over.
 */
#include "textprocessing/FocusedTextHotwordObserver.h"

#include "ScriptedAccessibility.h"
#include "support/LogCapture.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The two texts differ in one character, 经 against 京, and are both 6 long, which is where
// original_len=6 and edited_len=6 in the expected lines come from.
const QString kTyped = u"我在北经工作"_s;
const QString kCorrected = u"我在北京工作"_s;

// A desktop with one window of the editor application holding a focused text field, and a second
// application's window.
class ObserverTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        auto& window = backend->add(u"/win"_s);
        window.role = AccessibleRole::Window;
        window.roleName = u"frame"_s;
        // The window itself offers no text, so a capture that starts from it has to go down to its
        // child /field.
        window.capabilities = {};
        window.children = {u"/field"_s};
        auto& field = backend->add(u"/field"_s);
        // Empty but readable; tests make the field unreadable by resetting the optional instead.
        field.text = u""_s;
        field.selection = TextRange {0, 0};
        field.focused = true;
        field.window = u"/win"_s;
        auto& other = backend->add(u"/other"_s);
        other.pid = 200;
        other.application = u"other-app"_s;
        other.text = u"elsewhere"_s;
        // Marked focused as well, so changing focusedPath alone moves the focus here.
        other.focused = true;
        backend->focusedPath = u"/field"_s;
        backend->activeWindowPath = u"/win"_s;
    }

    ScriptedAccessibilityBackend::Element& field() { return backend->at(u"/field"_s); }

    // Types `typed` into the field (as the insertion would) and starts watching it.
    void startObserving(const QString& typed = kTyped)
    {
        // The target is captured while the field still lacks the text, then the text goes in, and
        // the observer starts last. Anchoring is left to the first poll, so a test can still
        // change the field before it.
        target = observer.captureCurrentTarget();
        ASSERT_TRUE(target);
        field().text = typed;
        // A length of 0 makes this a caret, placed after the last character.
        field().selection = TextRange {typed.size(), 0};
        observer.start(typed, target, [this](const QString& original, const QString& edited) {
            handed.append({original, edited});
        });
        ASSERT_TRUE(observer.isObserving());
    }

    void edit(const QString& text)
    {
        field().text = text;
        field().selection = TextRange {text.size(), 0};
    }

    // The times given in the tests rest on an interval of 0.3 s; poll(60) therefore covers 18 s.
    void poll(int count = 1) { clock->advance(FocusedTextHotwordObserver::kPollInterval * count); }

    // Matches a part of a message and looks at everything captured since the fixture was built. A
    // negative check therefore covers the whole test so far, not just the last step.
    bool logged(const QString& line) const
    {
        for (const QString& message : log.messages()) {
            if (message.contains(line))
                return true;
        }
        return false;
    }
    // Counts messages that contain the text, for checks that a step ran an exact number of times;
    // several hits within one message count as one.
    int loggedCount(const QString& line) const
    {
        int count = 0;
        for (const QString& message : log.messages())
            count += message.contains(line) ? 1 : 0;
        return count;
    }

    // Declared first, so it is built before the observer and destroyed after it. The backend and
    // the clock also have to precede the observer, whose initializer uses them.
    LogCapture log;
    std::shared_ptr<ScriptedAccessibilityBackend> backend
        = std::make_shared<ScriptedAccessibilityBackend>();
    std::shared_ptr<ManualObservationClock> clock = std::make_shared<ManualObservationClock>();
    FocusedTextHotwordObserver observer {backend, clock};
    std::optional<FocusedTextHotwordObserver::TextTarget> target;
    QList<std::pair<QString, QString>> handed;
};

// --- How an observation ends ------------------------------------------------------------------

struct EndCase : NamedCase
{
    // Brings about the end on the prepared fixture. It reaches into the fixture from outside the
    // class, so the members it uses have to be public.
    std::function<void(ObserverTest&)> end;
    QString line; // the end's log line (empty: none)
    bool handsOver;
    // True just for the case where a new start replaces the running observation.
    bool stillObserving = false;
    bool anchored = true; // false: the typed text never shows up
};

class ObserverEnds : public ObserverTest, public ::testing::WithParamInterface<EndCase>
{
};

// Brings the observation into a known state, either anchored with one saved edit or still seeding,
// then lets the case end it and checks the log line, the pair and the running state.
TEST_P(ObserverEnds, WithItsReasonAndAtMostOneHandOver)
{
    startObserving();
    if (GetParam().anchored) {
        poll(); // the typed text is in the field: anchored
        ASSERT_TRUE(logged(u"[Hotword] observer.seed.anchored text_len=6"_s));
        edit(kCorrected);
        poll();
        ASSERT_TRUE(logged(u"[Hotword] snapshot.saved original_len=6 edited_len=6"_s));
    } else {
        // Replaces the typed text before the first poll, so seeding never finds it.
        edit(u"完全不同的内容"_s);
        poll();
        ASSERT_FALSE(logged(u"observer.seed.anchored"_s));
    }

    GetParam().end(*this);

    if (!GetParam().line.isEmpty()) {
        EXPECT_TRUE(logged(GetParam().line)) << log.messages().join(u'\n').toStdString();
    }
    if (GetParam().handsOver) {
        EXPECT_EQ(handed, (QList<std::pair<QString, QString>> {{kTyped, kCorrected}}));
        EXPECT_TRUE(logged(u"saved_reason=valid_edit local_pairs=1 original_len=6 edited_len=6"_s));
    } else {
        // Stop and NextStart get here with a saved edit, so the empty list shows that the edit was
        // dropped, not that there was none.
        EXPECT_TRUE(handed.isEmpty());
        EXPECT_FALSE(logged(u"observer.flush.use_candidate"_s));
    }
    EXPECT_EQ(observer.isObserving(), GetParam().stillObserving);
    // Nothing more happens afterwards.
    poll(60);
    // The 18 s just polled exceed the 12 s deadline, so a second hand-over from a leftover timer
    // would show up here.
    EXPECT_LE(handed.size(), 1);
}

// Anchored cases begin at 0.6 s with one edit saved, the seeding case at 0.3 s. Timeout thus
// reaches 12.6 s, beyond the poll at 12.3 s that ends it, and SeedNotFound reaches 2.4 s.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ObserverEnds,
    ::testing::Values(EndCase {{"Timeout"},
                               [](ObserverTest& t) { t.clock->advance(12s); },
                               u"[Hotword] observer.stop reason=timeout transitions=1"_s,
                               true},
                      EndCase {{"TargetUnreadable"},
                               [](ObserverTest& t) {
                                   // After anchoring, one failed read is tolerated and the second
                                   // in a row ends the observation, hence two polls and
                                   // failures=2.
                                   t.field().text.reset();
                                   t.poll(2);
                               },
                               u"[Hotword] observer.flush reason=target_unreadable failures=2 "
                               u"has_last_valid=true"_s,
                               true},
                      EndCase {{"FocusLeft"},
                               [](ObserverTest& t) {
                                   // The focus is now in an element of another application, and a
                                   // single poll is enough to end.
                                   t.backend->focusedPath = u"/other"_s;
                                   t.poll();
                               },
                               u"[Hotword] observer.flush reason=focus_left has_last_valid=true"_s,
                               true},
                      EndCase {{"InputCleared"},
                               [](ObserverTest& t) {
                                   // Two spaces count as cleared; the edit saved earlier is still
                                   // handed over.
                                   t.edit(u"  "_s);
                                   t.poll();
                               },
                               u"[Hotword] observer.flush reason=input_cleared transitions=1 "
                               u"has_last_valid=true"_s,
                               true},
                      EndCase {
                          {"FinishAndStop"},
                          [](ObserverTest& t) { t.observer.finishAndStop(u"next_recording"_s); },
                          u"[Hotword] observer.finish reason=next_recording has_last_valid=true"_s,
                          true},
                      EndCase {{"SeedNotFound"},
                               [](ObserverTest& t) { t.clock->advance(2100ms); },
                               u"[Hotword] observer.stop reason=seed_not_found"_s,
                               false,
                               false,
                               false},
                      EndCase {{"Stop"}, [](ObserverTest& t) { t.observer.stop(); }, u""_s, false},
                      EndCase {{"NextStart"},
                               [](ObserverTest& t) {
                                   // Starting again discards the saved edit without a hand-over.
                                   // The new text is not in the field, so the new observation is
                                   // still seeding when the state is checked.
                                   t.observer.start(u"下一句"_s, t.target,
                                                    [](const QString&, const QString&) {});
                               },
                               u""_s,
                               false,
                               true}),
    CaseName());

// --- Timing -----------------------------------------------------------------------------------

TEST_F(ObserverTest, APollAtTheDeadlineStillRunsAndTheNextEnds)
{
    startObserving();
    poll(); // anchored at 0.3 s
    // Polls fall on multiples of 0.3 s, so the last one before 11.95 s is at 11.7 s, and the edit
    // below waits for the 40th at 12.0 s.
    clock->advance(11650ms); // 11.95 s
    edit(kCorrected);
    clock->advance(50ms); // the poll at exactly 12.0 s records it
    EXPECT_TRUE(observer.isObserving());
    EXPECT_TRUE(logged(u"snapshot.saved"_s));
    EXPECT_TRUE(handed.isEmpty());
    // Now at 12.299 s. The deadline has passed, but the end comes with a poll, and the next one is
    // due at 12.3 s.
    clock->advance(299ms);
    EXPECT_TRUE(observer.isObserving());
    clock->advance(1ms);
    EXPECT_FALSE(observer.isObserving());
    EXPECT_EQ(handed.size(), 1);
    EXPECT_TRUE(logged(u"[Hotword] observer.flush.use_candidate trigger=timeout"_s));
}

// The grace for finding the typed text is checked on polls: the seventh, at 7 x 0.3 = 2.1 s, still
// seeds, and the eighth, at 2.4 s, gives up.
TEST_F(ObserverTest, TheTypedTextNeverShowingUpEndsAfterTheGraceWithoutHandOver)
{
    startObserving();
    edit(u"完全不同的内容"_s);
    clock->advance(2100ms); // seven polls, all seeding
    EXPECT_TRUE(observer.isObserving());
    EXPECT_FALSE(logged(u"seed_not_found"_s));
    poll(); // 2.4 s: past the grace
    EXPECT_FALSE(observer.isObserving());
    EXPECT_TRUE(logged(u"[Hotword] observer.stop reason=seed_not_found"_s));
    // Nothing is handed over, and a finish afterwards writes no line.
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_FALSE(logged(u"observer.finish"_s));
}

TEST_F(ObserverTest, TheTypedTextMayAppearLateWithinTheGrace)
{
    startObserving();
    field().text = u""_s; // the application has not shown the insertion yet
    // Six polls find an empty field. Before anchoring this is not taken as cleared input.
    clock->advance(1800ms);
    EXPECT_FALSE(logged(u"observer.seed.anchored"_s));
    field().text = kTyped;
    poll();
    EXPECT_TRUE(logged(u"[Hotword] observer.seed.anchored text_len=6"_s));
    // This makes 5.1 s in all, well beyond the grace, which no longer applies once the text has
    // been found.
    clock->advance(3s);
    EXPECT_TRUE(observer.isObserving());
}

TEST_F(ObserverTest, UnreadablePollsWhileSeedingAreTolerated)
{
    startObserving();
    field().text.reset();
    // Five polls in a row fail here, where two would end an anchored observation.
    clock->advance(1500ms);
    EXPECT_TRUE(observer.isObserving());
    field().text = kTyped;
    poll();
    EXPECT_TRUE(logged(u"observer.seed.anchored"_s));
}

TEST_F(ObserverTest, OneUnreadablePollResetsWhenTheNextReads)
{
    startObserving();
    poll();
    // Three reads fail in total but never two in a row, because a good read in between starts the
    // failure count again.
    for (int i = 0; i < 3; ++i) {
        field().text.reset();
        poll();
        field().text = kTyped;
        poll();
    }
    EXPECT_TRUE(observer.isObserving());
    EXPECT_FALSE(logged(u"target_unreadable"_s));
}

TEST_F(ObserverTest, EachEditRestartsTheStableDelayAndHandsNothingOver)
{
    startObserving();
    poll();
    edit(kCorrected);
    poll(); // 0.6 s: recorded, the item is due at 1.8 s
    clock->advance(600ms);
    edit(u"我在北京工作了"_s);
    poll(); // 1.5 s: a second edit before it ran: now due at 2.7 s
    clock->advance(900ms);
    EXPECT_FALSE(logged(u"stable_continue"_s));
    clock->advance(300ms);
    // Just the restarted delay ran, at 1.5 + 1.2 = 2.7 s. Its line counts both edits, and a text
    // that has become stable is still not handed over until the observation ends.
    EXPECT_EQ(loggedCount(u"[Hotword] observer.stable_continue transitions=2 has_valid=true"_s), 1);
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_TRUE(observer.isObserving());
}

// --- What is recorded -------------------------------------------------------------------------

TEST_F(ObserverTest, MovingTheCaretRecordsNothing)
{
    startObserving();
    poll();
    // Selects two characters and leaves the text as it is.
    field().selection = TextRange {2, 2};
    poll(3);
    // The prefix covers snapshot.saved as well as snapshot.skip, so the unchanged text was not
    // even judged.
    EXPECT_FALSE(logged(u"snapshot."_s));
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_TRUE(
        logged(u"[Hotword] observer.flush.skip reason=no_transitions trigger=next_recording"_s));
}

// Text that looks like unfinished pinyin input is passed over before the snapshot step, so no
// snapshot line appears. The committed word is then judged as a single edit of the typed text.
TEST_F(ObserverTest, ComposingPinyinIsNoiseUntilCommitted)
{
    startObserving(u"北经"_s);
    poll();
    // The user selected the word and composes its replacement.
    edit(u"bei jing"_s);
    poll();
    EXPECT_TRUE(logged(u"[Hotword] observer.skip reason=composition_noise"_s));
    EXPECT_FALSE(logged(u"snapshot."_s));
    // Committed: compared with the typed text, not with the composing baseline.
    edit(u"北京"_s);
    poll();
    EXPECT_TRUE(logged(u"[Hotword] snapshot.saved original_len=2 edited_len=2"_s));
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_EQ(handed, (QList<std::pair<QString, QString>> {{u"北经"_s, u"北京"_s}}));
}

TEST_F(ObserverTest, PinyinTypedBesideTheTextDropsTheSavedEdits)
{
    startObserving();
    poll();
    edit(kCorrected);
    poll();
    // Adds 7 characters to 6, which gives edited_len=13. The Chinese text is still there, so this
    // reaches the snapshot step, and its rejection also drops the valid edit saved before.
    edit(kCorrected + u" ni hao"_s);
    poll();
    EXPECT_TRUE(
        logged(u"[Hotword] snapshot.skip reason=pinyinLike original_len=6 edited_len=13"_s));
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(ObserverTest, RejectedEditsAreLoggedWithTheirReason)
{
    startObserving();
    poll();
    // An edit without any Chinese character is rejected with a reason of its own, and nothing was
    // saved earlier that could be handed over.
    edit(u"hello"_s);
    poll();
    EXPECT_TRUE(logged(u"[Hotword] snapshot.skip reason=noHan original_len=6 edited_len=5"_s));
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(ObserverTest, TheTypedTextInAnotherElementOfTheWindowMovesTheTarget)
{
    // The editor replaced its text view: the typed text shows up in a sibling.
    auto& replacement = backend->add(u"/field2"_s);
    replacement.window = u"/win"_s;
    replacement.selection = TextRange {0, 0};
    replacement.text = u""_s;
    backend->at(u"/win"_s).children.push_back(u"/field2"_s);
    // Not done through startObserving, which would put the text into /field and let the observer
    // anchor there.
    target = observer.captureCurrentTarget();
    observer.start(kTyped, target, [this](const QString& o, const QString& e) {
        handed.append({o, e});
    });
    replacement.text = kTyped;
    replacement.selection = TextRange {kTyped.size(), 0};
    // /field stays empty, so the poll finds the text in the sibling under the same window and
    // carries on there.
    poll();
    EXPECT_TRUE(logged(u"[Hotword][Target] rebound old=100|editor-app|text|nil "
                       u"new=100|editor-app|text|nil text_len=6"_s));
    EXPECT_TRUE(logged(u"[Hotword][Diag] element stage=rebound_target"_s));
    EXPECT_TRUE(logged(u"observer.seed.anchored"_s));
    ASSERT_TRUE(observer.observedTarget());
    // The old and new descriptions in the log line are identical, as both fields share pid,
    // application and role. Comparing the element itself shows that the target moved.
    EXPECT_EQ(observer.observedTarget()->resolvedElement, backend->element(u"/field2"_s));
    replacement.text = kCorrected;
    poll();
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_EQ(handed, (QList<std::pair<QString, QString>> {{kTyped, kCorrected}}));
}

TEST_F(ObserverTest, WithoutAValueTheTextIsTheWindowAroundTheSelection)
{
    // 40 characters before the typed text, 40 after; only ranges can be read.
    const QString before(40, u'前');
    const QString after(40, u'后');
    // Without the value capability the text cannot be read as a whole, which the log shows as
    // value_len=-1.
    field().capabilities
        = AccessibleCapability::SelectedTextRange | AccessibleCapability::StringForRange;
    startObserving();
    field().text = before + kTyped + after;
    // The caret is at 40 + 6 = 46. The range then runs from 46 - 34 = 12 to 46 + 28 = 74, inside
    // the 86 characters, so neither end is cut.
    field().selection = TextRange {before.size() + kTyped.size(), 0};
    poll();
    // From the caret minus (6 + 28) to the caret plus 28: 62 characters.
    EXPECT_TRUE(logged(u"[Hotword][Diag] capture source=string_for_range pid=100 bundle=editor-app "
                       u"role=text selected=46:0 value_len=-1 range_len=62 visible_len=-1 "
                       u"range_err=nil visible_err=nil"_s));
    EXPECT_TRUE(logged(u"[Hotword] observer.seed.anchored text_len=62"_s));
}

TEST_F(ObserverTest, ASelectionAtTheStartReadsFromTheStart)
{
    field().capabilities
        = AccessibleCapability::SelectedTextRange | AccessibleCapability::StringForRange;
    startObserving();
    // The range would begin at 0 - 34, so it is held at the start. At the far end the text has
    // just 6 characters, which gives range_len=6.
    field().selection = TextRange {0, 0};
    poll();
    EXPECT_TRUE(logged(u"selected=0:0 value_len=-1 range_len=6"_s));
    EXPECT_TRUE(logged(u"observer.seed.anchored text_len=6"_s));
}

// --- Starting and capturing -------------------------------------------------------------------

TEST_F(ObserverTest, CapturesTheFocusedField)
{
    const auto captured = observer.captureCurrentTarget();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->originalElement, backend->element(u"/field"_s));
    EXPECT_EQ(captured->resolvedElement, backend->element(u"/field"_s));
    // SetUp sets no pid, application or capabilities for /field, so this value and those in the
    // lines below are what the scripted backend gives a new element.
    EXPECT_EQ(captured->sourcePID, 100);
    EXPECT_TRUE(logged(u"[Hotword][Diag] element stage=target_source pid=100 bundle=editor-app "
                       u"role=text subrole=nil attrs=value,selectedTextRange params=stringForRange "
                       u"descendants=visited=1 matches=none"_s));
    EXPECT_TRUE(logged(u"[Hotword][Target] capture.ok source_pid=100 source_bundle=editor-app "
                       u"source_role=text target_pid=100 target_bundle=editor-app "
                       u"target_role=text target_flags=value+selRange+strRange"_s));
}

TEST_F(ObserverTest, WithoutAFocusTheActiveWindowIsTheSource)
{
    backend->focusedPath.reset();
    const auto captured = observer.captureCurrentTarget();
    ASSERT_TRUE(captured);
    // The missing focus is logged as a failure although the capture then succeeds through the
    // active window.
    EXPECT_TRUE(logged(u"[Hotword][Target] capture.fail reason=no_focused_element"_s));
    EXPECT_TRUE(logged(u"[Hotword][Diag] element stage=target_frontmost"_s));
    // The window is kept as the source, while the field below it becomes the element to watch.
    EXPECT_EQ(captured->originalElement, backend->element(u"/win"_s));
    EXPECT_EQ(captured->resolvedElement, backend->element(u"/field"_s));

    backend->activeWindowPath.reset();
    EXPECT_FALSE(observer.captureCurrentTarget());
    EXPECT_TRUE(logged(u"[Hotword][Target] capture.fail reason=no_frontmost_root"_s));
}

TEST_F(ObserverTest, WithoutTrustNothingIsCapturedOrStarted)
{
    // Captured while trust is still given, so the start below is refused for the missing trust and
    // not for a missing target.
    const auto captured = observer.captureCurrentTarget();
    backend->trusted = false;
    EXPECT_FALSE(observer.captureCurrentTarget());
    EXPECT_TRUE(logged(u"[Hotword][Target] capture.skip reason=accessibility_untrusted"_s));
    observer.start(kTyped, captured, [](const QString&, const QString&) {});
    EXPECT_FALSE(observer.isObserving());
    EXPECT_FALSE(logged(u"observer.start"_s));
}

TEST_F(ObserverTest, ABlankTextOrNoTargetStartsNothingAndStopsTheRunningObservation)
{
    startObserving();
    poll();
    edit(kCorrected);
    poll();
    // The lines are counted first because a blank text ends the old observation silently, whereas
    // the missing target further down is logged.
    const qsizetype lines = log.messages().size();
    observer.start(u" \n "_s, target, [](const QString&, const QString&) {});
    EXPECT_FALSE(observer.isObserving());
    EXPECT_TRUE(handed.isEmpty()) << "the running observation ends without hand-over";
    EXPECT_EQ(log.messages().size(), lines) << "and no line is written";

    observer.start(kTyped, std::nullopt, [](const QString&, const QString&) {});
    EXPECT_FALSE(observer.isObserving());
    EXPECT_TRUE(logged(u"[Hotword] observer.skip reason=no_bound_target"_s));
}

TEST_F(ObserverTest, StartLogsTheDuration)
{
    startObserving();
    EXPECT_TRUE(logged(u"[Hotword] observer.start duration=12.000000s"_s));
    EXPECT_TRUE(logged(u"[Hotword][Diag] element stage=start_target"_s));
    // One timer runs before any edit is made. stop must leave none, and it also clears the target
    // and the original text held by the buffer.
    EXPECT_EQ(clock->activeTimers(), 1);
    observer.stop();
    EXPECT_EQ(clock->activeTimers(), 0);
    EXPECT_FALSE(observer.observedTarget());
    EXPECT_FALSE(observer.snapshotBuffer().fixedOriginalText());
}

// The handler runs inside finishAndStop and starts another observation from there. If
// finishAndStop cleared its state after the handler returned, that new observation would be lost.
TEST_F(ObserverTest, AHandlerThatStartsTheNextObservationKeepsIt)
{
    target = observer.captureCurrentTarget();
    edit(kTyped);
    bool nextHandled = false;
    FocusedTextHotwordObserver::StableEditHandler next
        = [&](const QString&, const QString&) { nextHandled = true; };
    observer.start(kTyped, target, [&](const QString& o, const QString& e) {
        handed.append({o, e});
        // By now the field holds the corrected text, so the next observation can anchor on it at
        // its first poll.
        observer.start(kCorrected, target, next);
    });
    poll();
    edit(kCorrected);
    poll();
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_EQ(handed, (QList<std::pair<QString, QString>> {{kTyped, kCorrected}}));
    EXPECT_TRUE(observer.isObserving()) << "the observation the handler started runs on";
    poll();
    // Both typed texts are 6 long, so the two observations write the same line, once each.
    EXPECT_EQ(loggedCount(u"observer.seed.anchored text_len=6"_s), 2);
    EXPECT_FALSE(nextHandled);
}

// The answer has three states: contained, not contained, and unknown when there is no target or no
// readable value. A caller must not take unknown for false.
TEST_F(ObserverTest, StandardValueContainsTheTypedText)
{
    startObserving();
    EXPECT_EQ(observer.standardValueContains(kTyped, target), true);
    EXPECT_EQ(observer.standardValueContains(u"别的"_s, target), false);
    EXPECT_EQ(observer.standardValueContains(kTyped, std::nullopt), std::nullopt);
    // The capability is taken away after the capture and the same target now gives unknown, so it
    // is looked up at the time of the call.
    field().capabilities = AccessibleCapability::SelectedTextRange;
    EXPECT_EQ(observer.standardValueContains(kTyped, target), std::nullopt);
}

} // namespace
