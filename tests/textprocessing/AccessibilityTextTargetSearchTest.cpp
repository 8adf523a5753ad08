/*
 * Checks how an accessibility tree is searched for the text element to watch, with a scripted tree
 * in place of a real desktop. Tests add elements to the backend under path strings, and the search
 * under test holds the same backend, so a change made through at() between two calls shows in the
 * second. Walks are checked by the order of the paths they return, by the number of elements
 * visited or by the backend's read counter. The later tests cover reads of an element's text and
 * the strings made for signatures, summaries and errors.
 */
#include "textprocessing/AccessibilityTextTargetSearch.h"

#include "ScriptedAccessibility.h"
#include "support/NamedCases.h"
#include "support/PrintQString.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;
using Capability = AccessibleCapability;
using Element = ScriptedAccessibilityBackend::Element;

namespace {

// The role word the scripted desktop reports for a role.
QString roleName(AccessibleRole role)
{
    // Using the enum number gives different roles different words, and expected strings are built
    // through this same function, so they do not depend on the numbering.
    return u"role%1"_s.arg(int(role));
}

// Builds an element without registering it. Children are paths, so a child may be added after its
// parent. The defaults matter to the tests: process 100, the four-letter text "text" and the
// window /win, which is named even when no element has been added under that path.
Element node(AccessibleRole role, AccessibleCapabilities capabilities,
             std::vector<QString> children = {}, qint32 pid = 100)
{
    Element element;
    element.role = role;
    element.roleName = roleName(role);
    element.capabilities = capabilities;
    element.children = std::move(children);
    element.pid = pid;
    element.text = u"text"_s;
    element.window = u"/win"_s;
    return element;
}

class TextTargetSearchTest : public ::testing::Test
{
protected:
    std::shared_ptr<ScriptedAccessibilityBackend> backend
        = std::make_shared<ScriptedAccessibilityBackend>();
    // Declared after the backend because members are initialized in declaration order and the
    // search is built from it.
    AccessibilityTextTargetSearch search {backend};

    // Reduces elements to their paths in the order given, so one comparison checks both which
    // elements came back and in what sequence.
    QStringList paths(const std::vector<AccessibleElement>& elements)
    {
        QStringList result;
        for (const auto& element : elements)
            result.append(element.objectPath());
        return result;
    }
};

// --- The text-target test ---------------------------------------------------------------------

struct UsableCase : NamedCase
{
    AccessibleRole role;
    AccessibleCapabilities capabilities;
    bool usable;
};

class UsableTextTarget : public TextTargetSearchTest,
                         public ::testing::WithParamInterface<UsableCase>
{
};

// The element has neither children nor focus, so the answer has to come from its role and
// capabilities.
TEST_P(UsableTextTarget, ByRoleAndCapabilities)
{
    backend->add(u"/e"_s, node(GetParam().role, GetParam().capabilities));
    EXPECT_EQ(search.isUsableTextTarget(backend->element(u"/e"_s)), GetParam().usable);
}

// For the three text roles one way of reading text is enough and no selection is needed, while a
// text area offering nothing but children fails. A password field is refused with the very
// capabilities that let the role Other pass.
INSTANTIATE_TEST_SUITE_P(
    Roles, UsableTextTarget,
    ::testing::Values(
        UsableCase {{"TextFieldWithValue"}, AccessibleRole::TextField, Capability::Value, true},
        UsableCase {
            {"TextAreaWithRanges"}, AccessibleRole::TextArea, Capability::StringForRange, true},
        UsableCase {{"ComboBoxWithVisibleRange"},
                    AccessibleRole::ComboBox,
                    Capability::VisibleCharacterRange,
                    true},
        UsableCase {{"TextRoleWithoutText"}, AccessibleRole::TextArea, Capability::Children, false},
        // Never a target, whatever it offers.
        UsableCase {{"StaticText"},
                    AccessibleRole::StaticText,
                    Capability::Value | Capability::SelectedTextRange,
                    false},
        UsableCase {{"Button"},
                    AccessibleRole::Button,
                    Capability::Value | Capability::SelectedTextRange,
                    false},
        UsableCase {{"Password"},
                    AccessibleRole::PasswordText,
                    Capability::Value | Capability::SelectedTextRange,
                    false},
        // Other roles need a selection together with a way to read text.
        UsableCase {{"OtherWithSelectionAndValue"},
                    AccessibleRole::Other,
                    Capability::Value | Capability::SelectedTextRange,
                    true},
        UsableCase {{"OtherWithSelectionAlone"},
                    AccessibleRole::Other,
                    Capability::SelectedTextRange,
                    false},
        UsableCase {{"OtherWithValueAlone"}, AccessibleRole::Other, Capability::Value, false},
        UsableCase {{"UnknownWithSelectionAndRanges"},
                    AccessibleRole::Unknown,
                    Capability::SelectedTextRange | Capability::StringForRange,
                    true}),
    CaseName());

// --- Resolving the watched element ------------------------------------------------------------

TEST_F(TextTargetSearchTest, AFocusedTextFieldResolvesToItselfWithoutAWalk)
{
    // The child is a usable text field too, so a search that went below the element would have
    // something to find.
    backend->add(u"/field"_s, node(AccessibleRole::TextField, Capability::Value, {u"/child"_s}));
    backend->add(u"/child"_s, node(AccessibleRole::TextField, Capability::Value));
    // Reset after the setup so that the count covers the calls below.
    backend->reads = 0;
    EXPECT_EQ(search.resolveTextTarget(backend->element(u"/field"_s)),
              backend->element(u"/field"_s));
    EXPECT_LE(backend->reads, 1) << "one description, no walk";
}

TEST_F(TextTargetSearchTest, AGroupResolvesToItsFocusedTextDescendantOnly)
{
    // /para comes before /area and is a usable text area, so taking the first text element without
    // looking at focus would give the wrong one. /win is named by these elements but not added
    // yet, so the answer has to come from below /web.
    backend->add(u"/web"_s, node(AccessibleRole::Other, {}, {u"/para"_s, u"/area"_s}));
    backend->add(u"/para"_s, node(AccessibleRole::TextArea, Capability::Value)); // not focused
    auto area = node(AccessibleRole::TextArea, Capability::Value | Capability::SelectedTextRange);
    area.focused = true;
    backend->add(u"/area"_s, area);
    EXPECT_EQ(search.resolveTextTarget(backend->element(u"/web"_s)), backend->element(u"/area"_s));

    backend->at(u"/area"_s).focused = false;
    // The window now exists, so the wider search has a root as well. It finds no focused text
    // element either, and the result is empty rather than a fallback to /para or /area.
    backend->add(u"/win"_s, node(AccessibleRole::Window, {}, {u"/web"_s}));
    EXPECT_EQ(search.resolveTextTarget(backend->element(u"/web"_s)), std::nullopt)
        << "a text area without focus is not chosen";
}

TEST_F(TextTargetSearchTest, TheWindowIsSearchedWhenNothingBelowTheElementIsFocused)
{
    // /toolbar has no children, so the walk below it ends empty. The search then goes up to the
    // window named by the element, /win, and from there down to the focused /doc, a sibling of the
    // starting element.
    backend->add(u"/win"_s, node(AccessibleRole::Window, {}, {u"/toolbar"_s, u"/doc"_s}));
    backend->add(u"/toolbar"_s, node(AccessibleRole::Other, {}, {}));
    auto doc = node(AccessibleRole::TextArea, Capability::Value);
    doc.focused = true;
    backend->add(u"/doc"_s, doc);
    EXPECT_EQ(search.resolveTextTarget(backend->element(u"/toolbar"_s)),
              backend->element(u"/doc"_s));
}

TEST_F(TextTargetSearchTest, WalksStopAtTheirLimits)
{
    // A chain /n0 → /n1 → ... → /n9.
    for (int i = 0; i < 10; ++i) {
        // /n9 has no children and the other nine elements name the next one. Depth and number of
        // visited elements therefore grow together, and either limit can be tested by setting the
        // other too high to matter.
        backend->add(
            u"/n%1"_s.arg(i),
            node(AccessibleRole::Other, {},
                 i < 9 ? std::vector<QString> {u"/n%1"_s.arg(i + 1)} : std::vector<QString> {}));
    }
    // The numbers are a depth limit and an element limit. Depth 3 ends the walk at /n3 although
    // 100 elements are allowed, and the starting element is not part of the result.
    EXPECT_EQ(paths(search.descendants(backend->element(u"/n0"_s), 3, 100)),
              (QStringList {u"/n1"_s, u"/n2"_s, u"/n3"_s}));
    // Here the element limit cuts first: of the nine descendants the two nearest come back.
    EXPECT_EQ(paths(search.descendants(backend->element(u"/n0"_s), 100, 2)),
              (QStringList {u"/n1"_s, u"/n2"_s}));
    EXPECT_TRUE(search.descendants(backend->element(u"/n0"_s), 100, 0).empty());
    int tested = 0;
    // The predicate refuses everything, so the walk goes on until the element limit: /n1 to /n4
    // are tested and /n5 is not.
    EXPECT_FALSE(
        search.firstDescendant(backend->element(u"/n0"_s), 100, 4, [&](const AccessibleElement&) {
            ++tested;
            return false;
        }));
    EXPECT_EQ(tested, 4);
    // With a limit of zero nothing is tested, so even a predicate that accepts everything finds no
    // element.
    EXPECT_FALSE(search.firstDescendant(backend->element(u"/n0"_s), 100, 0,
                                        [](const AccessibleElement&) { return true; }));
}

TEST_F(TextTargetSearchTest, ElementsListedTwiceAreVisitedOnce)
{
    // /row is listed three times, and /cell is a child of both the table and the row. The expected
    // list has the direct children once, in the order of their first appearance.
    backend->add(u"/table"_s,
                 node(AccessibleRole::Other, {}, {u"/row"_s, u"/row"_s, u"/cell"_s, u"/row"_s}));
    backend->add(u"/row"_s, node(AccessibleRole::Other, {}, {u"/cell"_s}));
    backend->add(u"/cell"_s, node(AccessibleRole::Other, {}));
    EXPECT_EQ(paths(search.childElements(backend->element(u"/table"_s))),
              (QStringList {u"/row"_s, u"/cell"_s}));
}

TEST_F(TextTargetSearchTest, CandidatesOfAnotherProcessAreDropped)
{
    // /overlay has the same role and capabilities as /field, so process 300 against the default
    // 100 is what drops it. /field is also a child of /win and must still appear once.
    backend->add(u"/win"_s, node(AccessibleRole::Window, {}, {u"/field"_s, u"/overlay"_s}));
    backend->add(u"/field"_s, node(AccessibleRole::TextArea, Capability::Value));
    backend->add(u"/overlay"_s, node(AccessibleRole::TextArea, Capability::Value, {}, 300));
    // A second tree that is not connected to /win by child paths; it comes in through the active
    // window path set below.
    backend->add(u"/front"_s, node(AccessibleRole::Window, {}, {u"/side"_s}));
    backend->add(u"/side"_s, node(AccessibleRole::TextArea, Capability::Value));
    // node() names /win as the window of whatever it builds, so without this /front would point to
    // the other window.
    backend->at(u"/front"_s).window.clear();
    backend->activeWindowPath = u"/front"_s;
    // The expected order is the element itself, its window and what lies below it, then the active
    // window and what lies below that.
    EXPECT_EQ(paths(search.targetCandidateElements(backend->element(u"/field"_s))),
              (QStringList {u"/field"_s, u"/win"_s, u"/front"_s, u"/side"_s}));

    // The active window of another process is no root.
    backend->at(u"/front"_s).pid = 300;
    backend->at(u"/side"_s).pid = 300;
    EXPECT_EQ(paths(search.targetCandidateElements(backend->element(u"/field"_s))),
              (QStringList {u"/field"_s, u"/win"_s}));
}

TEST_F(TextTargetSearchTest, AVisitThatFindsItsElementWalksNoFurther)
{
    std::vector<QString> children;
    for (int i = 0; i < 50; ++i) {
        children.push_back(u"/c%1"_s.arg(i));
        backend->add(children.back(), node(AccessibleRole::TextArea, Capability::Value));
    }
    backend->add(u"/win"_s, node(AccessibleRole::Window, {}, children));
    backend->add(u"/field"_s, node(AccessibleRole::TextArea, Capability::Value));
    int visited = 0;
    // Returning true ends the visit. /c2 is the third child, so one field, one window and three
    // children make five calls; without the stop the count would reach 52.
    search.visitTargetCandidates(backend->element(u"/field"_s), [&](const AccessibleElement& e) {
        ++visited;
        return e.objectPath() == u"/c2"_s;
    });
    EXPECT_EQ(visited, 5); // /field, /win, /c0, /c1, /c2
}

// --- Names and lines --------------------------------------------------------------------------

TEST_F(TextTargetSearchTest, SignaturesNameWhatCannotBeRead)
{
    backend->add(u"/field"_s, node(AccessibleRole::TextArea, Capability::Value));
    EXPECT_EQ(search.elementSignature(backend->element(u"/field"_s)),
              u"100|editor-app|%1|nil"_s.arg(roleName(AccessibleRole::TextArea)));
    // /gone was not added to the backend. The process id then reads -1 and the other parts nil, so
    // the signature still has its four parts.
    EXPECT_EQ(search.elementSignature(backend->element(u"/gone"_s)), u"-1|nil|nil|nil"_s);
}

TEST_F(TextTargetSearchTest, SummariesListTextCapableDescendants)
{
    // The numbers are the deepest level and the most elements to visit. The starting element
    // counts as visited, which makes 1 for a leaf, but a limit of zero stops before it.
    backend->add(u"/leaf"_s, node(AccessibleRole::Other, {}));
    EXPECT_EQ(search.textCapableDescendantSummary(backend->element(u"/leaf"_s), 2, 60),
              u"visited=1 matches=none"_s);
    EXPECT_EQ(search.textCapableDescendantSummary(backend->element(u"/leaf"_s), 2, 0),
              u"visited=0 matches=none"_s);

    backend->add(u"/root"_s, node(AccessibleRole::TextArea, Capability::Value, {u"/a"_s, u"/b"_s}));
    backend->add(u"/a"_s,
                 node(AccessibleRole::TextField, Capability::Value | Capability::SelectedTextRange,
                      {u"/deep"_s}));
    backend->add(u"/b"_s, node(AccessibleRole::Other, Capability::AttributedStringForRange));
    backend->add(u"/deep"_s, node(AccessibleRole::TextField, Capability::StringForRange));
    // The root itself is no match; depth 2 is still summarised, depth 3 is not reached.
    const QString field = roleName(AccessibleRole::TextField);
    const QString other = roleName(AccessibleRole::Other);
    // %1 is the text field's role word and %2 the other one. Plus signs join the capabilities of
    // one match, bars separate the matches, and the visited count is the root, /a and /b.
    EXPECT_EQ(search.textCapableDescendantSummary(backend->element(u"/root"_s), 1, 60),
              u"visited=3 matches=d1:%1:value+selRange|d1:%2:attrStrRange"_s.arg(field, other));
    // One more level adds /deep as the fourth visit. Matches are listed level by level, so /b at
    // depth 1 comes before /deep although /deep hangs below the earlier /a.
    EXPECT_EQ(search.textCapableDescendantSummary(backend->element(u"/root"_s), 2, 60),
              u"visited=4 matches=d1:%1:value+selRange|d1:%2:attrStrRange|d2:%1:strRange"_s.arg(
                  field, other));
}

TEST_F(TextTargetSearchTest, StandardValueContainsNeedsAValue)
{
    // The answer has three states: true, false, and no value when the text could not be examined.
    // A comparison with false therefore fails if the search merely could not read the text.
    backend->add(u"/field"_s, node(AccessibleRole::TextArea, Capability::Value));
    backend->at(u"/field"_s).text = u"我在北京工作"_s;
    const HotwordTextTarget target {backend->element(u"/field"_s), backend->element(u"/field"_s),
                                    100};
    EXPECT_EQ(search.standardValueContains(u"北京"_s, target), true);
    EXPECT_EQ(search.standardValueContains(u"上海"_s, target), false);
    EXPECT_EQ(search.standardValueContains(u"北京"_s, std::nullopt), std::nullopt);
    // The text still contains the term, but without the Value capability the result is unknown
    // rather than true.
    backend->at(u"/field"_s).capabilities = Capability::StringForRange;
    EXPECT_EQ(search.standardValueContains(u"北京"_s, target), std::nullopt);
    backend->at(u"/field"_s).capabilities = Capability::Value;
    // The opposite gap: the capability is announced but there is no text behind it.
    backend->at(u"/field"_s).text.reset();
    EXPECT_EQ(search.standardValueContains(u"北京"_s, target), std::nullopt);
}

TEST_F(TextTargetSearchTest, RangeProbesRefuseEmptyOrNegativeRanges)
{
    backend->add(u"/field"_s, node(AccessibleRole::TextArea, Capability::StringForRange));
    const auto field = backend->element(u"/field"_s);
    // A range is a start and a length. A negative start, a zero length and a negative length give
    // neither text nor error, which tells this refusal apart from a failed read, which carries an
    // error.
    for (const TextRange range : {TextRange {-1, 3}, TextRange {0, 0}, TextRange {2, -4}}) {
        const TextRangeRead read = search.stringForRangeProbe(field, range);
        EXPECT_FALSE(read.text);
        EXPECT_FALSE(read.error);
    }
    // The default text is "text", so two characters from index 1 are "ex".
    EXPECT_EQ(search.stringForRangeProbe(field, {1, 2}).text, u"ex"_s);
    backend->at(u"/field"_s).capabilities = Capability::Value;
    EXPECT_EQ(search.stringForRangeProbe(field, {1, 2}).error,
              AccessibilityError::ParameterizedAttributeUnsupported);
}

struct ErrorWordCase : NamedCase
{
    // An empty value means that no error was recorded; its word nil is distinct from success.
    std::optional<AccessibilityError> error;
    QString word;
};

class ErrorWords : public ::testing::TestWithParam<ErrorWordCase>
{
};

// The words need not match the enumerator names: InvalidElement is worded invalidUIElement.
TEST_P(ErrorWords, NameEveryError)
{
    EXPECT_EQ(describeAccessibilityError(GetParam().error), GetParam().word);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ErrorWords,
    ::testing::Values(
        ErrorWordCase {{"None"}, std::nullopt, u"nil"_s},
        ErrorWordCase {{"Success"}, AccessibilityError::Success, u"success"_s},
        ErrorWordCase {{"Failure"}, AccessibilityError::Failure, u"failure"_s},
        ErrorWordCase {
            {"IllegalArgument"}, AccessibilityError::IllegalArgument, u"illegalArgument"_s},
        ErrorWordCase {
            {"InvalidElement"}, AccessibilityError::InvalidElement, u"invalidUIElement"_s},
        ErrorWordCase {{"CannotComplete"}, AccessibilityError::CannotComplete, u"cannotComplete"_s},
        ErrorWordCase {{"AttributeUnsupported"},
                       AccessibilityError::AttributeUnsupported,
                       u"attributeUnsupported"_s},
        ErrorWordCase {{"ParameterizedAttributeUnsupported"},
                       AccessibilityError::ParameterizedAttributeUnsupported,
                       u"parameterizedAttributeUnsupported"_s},
        ErrorWordCase {{"NotImplemented"}, AccessibilityError::NotImplemented, u"notImplemented"_s},
        ErrorWordCase {{"ApiDisabled"}, AccessibilityError::ApiDisabled, u"apiDisabled"_s},
        ErrorWordCase {{"NoValue"}, AccessibilityError::NoValue, u"noValue"_s},
        ErrorWordCase {{"Unknown"}, AccessibilityError::Unknown, u"unknown"_s}),
    CaseName());

} // namespace
