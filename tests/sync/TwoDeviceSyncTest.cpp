// Two installations of the program (two HOMEs, each its own settings files, object store and
// voice assets) signed in to one account of the stand-in: whatever they do and in whichever order
// they sync, they end up agreeing with each other and with the service, nothing deleted comes
// back and no edit is lost.

#include "SyncDevice.h"
#include "SyncServiceStandIn.h"
#include "foundation/Uuid.h"
#include "support/NamedCases.h"
#include "support/TestEnvironment.h"

#include <QThread>

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace velliper::test {
namespace {

enum class Op {
    Phrase, // create or edit a custom phrase: row, term
    Memory, // create or edit a memory: row, subject
    VoiceAsset, // record a dictation: row
    DeletePhrase,
    DeleteMemory,
    Sync, // a pass, expected to succeed unless the device is offline
    Offline, // the service stops answering the device
    Online,
    SignIn, // text: the user id
};

// One action on one device. Fields an operation does not use stay empty strings, so a sync needs
// only the device and the operation.
struct Step
{
    char device; // 'A' or 'B'
    Op op;
    // A name local to the scenario, such as "x", which row() turns into an id. Using one name on
    // both devices makes them change the same record.
    const char* row = "";
    const char* text = "";
};

// This helper and those below keep the table readable. Creating and editing share one operation:
// the first use of a row name creates the phrase and later ones edit it.
Step phrase(char device, const char* row, const char* term)
{
    return {device, Op::Phrase, row, term};
}
Step memory(char device, const char* row, const char* subject)
{
    return {device, Op::Memory, row, subject};
}
Step deletePhrase(char device, const char* row)
{
    return {device, Op::DeletePhrase, row};
}
Step deleteMemory(char device, const char* row)
{
    return {device, Op::DeleteMemory, row};
}
Step sync(char device)
{
    return {device, Op::Sync};
}

struct Scenario : NamedCase
{
    // Runs in order, each step with a later time than the one before. The list has to leave both
    // devices online and signed in as u-1, because the closing passes must succeed for that
    // account.
    std::vector<Step> steps;
    // What both devices and the account hold at the end: row -> term, row -> subject.
    std::map<std::string, std::string> phrases;
    std::map<std::string, std::string> memories;
    // A device pushes an edit that a later change elsewhere overtook: the service refuses it.
    bool overtakenPushes = false;
};

class TwoDeviceSyncTest : public ::testing::TestWithParam<Scenario>
{
protected:
    // Gives a name its id on first use and the same id from then on, which ties the steps, both
    // devices and the expected results together. The returned reference stays valid while other
    // names are added, as std::map does not move its elements.
    const QUuid& row(const std::string& name)
    {
        auto found = m_rows.find(name);
        if (found == m_rows.end())
            found = m_rows.emplace(name, QUuid::createUuid()).first;
        return found->second;
    }

    // Turns expected names into the ids the steps used. A name that no step mentioned gets a new
    // id here, so a misspelt row makes the comparison fail.
    QMap<QUuid, QString> expected(const std::map<std::string, std::string>& rows)
    {
        QMap<QUuid, QString> byID;
        for (const auto& [name, text] : rows)
            byID.insert(row(name), QString::fromStdString(text));
        return byID;
    }

    // What a user would still see of the service's records. The service keeps tombstones, so they
    // are dropped before the comparison with the expected rows; the text function picks the field,
    // term or subject.
    template<typename Record, typename Text>
    static QMap<QUuid, QString> live(const QList<Record>& records, Text text)
    {
        QMap<QUuid, QString> byID;
        for (const Record& record : records) {
            // An id that cannot be parsed is filed under the null id, which row() does not hand
            // out, so it shows up as a mismatch instead of vanishing.
            if (!record.deletedAt)
                byID.insert(parseUuid(record.id).value_or(QUuid()), text(record));
        }
        return byID;
    }

    // Declared before m_sync, which is built on it and must be destroyed first.
    StandInService m_service;
    SyncServiceStandIn m_sync {m_service};
    std::map<std::string, QUuid> m_rows;
};

TEST_P(TwoDeviceSyncTest, EndInAgreementWithNothingLostOrBroughtBack)
{
    // Separate folders keep the devices' files apart; the service at the shared address is what
    // connects them.
    SyncDevice a(currentHome() + u"/device-a"_s, m_service.baseUrl());
    SyncDevice b(currentHome() + u"/device-b"_s, m_service.baseUrl());
    a.signIn(u"u-1"_s);
    b.signIn(u"u-1"_s);
    // Tracks what the service was told about each device, A at 0 and B at 1, so that a Sync step
    // knows which result to expect.
    bool offline[2] = {false, false};

    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        // Names the failing step by its index, counted from 0, since all scenarios run through
        // this one loop.
        SCOPED_TRACE(testing::Message() << "step " << i);
        SyncDevice& device = step.device == 'A' ? a : b;
        bool& isOffline = offline[step.device == 'A' ? 0 : 1];
        const QString text = QString::fromUtf8(step.text);
        switch (step.op) {
        case Op::Phrase:
            device.putPhrase(row(step.row), text);
            break;
        case Op::Memory:
            device.putMemory(row(step.row), text);
            break;
        case Op::VoiceAsset:
            device.addVoiceAsset(uuidString(row(step.row)), u"录音"_s);
            break;
        case Op::DeletePhrase:
            device.deletePhrase(row(step.row));
            break;
        case Op::DeleteMemory:
            device.deleteMemory(row(step.row));
            break;
        case Op::Sync:
            // An offline pass has to report failure: a pass that claimed success without reaching
            // the service would fail the test too.
            EXPECT_EQ(device.sync(), !isOffline);
            break;
        case Op::Offline:
        case Op::Online:
            // One branch serves both operations: Offline sets the flag and Online clears it. The
            // flag and the service must change together, or the next Sync step would expect the
            // wrong result.
            isOffline = step.op == Op::Offline;
            // Keyed by the installation, so the other device still reaches the service.
            m_sync.setUnreachable(device.installID(), isOffline);
            break;
        case Op::SignIn:
            device.signIn(text);
            break;
        }
        // Every change gets a time of its own, as a person's changes would.
        QThread::msleep(2);
    }
    // Both online and signed in to the account: two rounds of passes in both orders.
    for (int round = 0; round < 2; ++round) {
        // One round is not enough in general: A's first pass cannot see what B uploads right after
        // it, and its second pass pulls that. ASSERT stops the test here, as contents compared
        // after a failed pass would say little.
        ASSERT_TRUE(a.sync());
        ASSERT_TRUE(b.sync());
    }

    const QMap<QUuid, QString> phrases = expected(GetParam().phrases);
    const QMap<QUuid, QString> memories = expected(GetParam().memories);
    const DeviceContents onA = a.contents();
    const DeviceContents onB = b.contents();
    EXPECT_EQ(onA.phrases, phrases);
    EXPECT_EQ(onB.phrases, phrases);
    EXPECT_EQ(live(m_sync.dictionary(), [](const auto& record) { return record.text; }), phrases);
    EXPECT_EQ(onA.memories, memories);
    EXPECT_EQ(onB.memories, memories);
    EXPECT_EQ(live(m_sync.favorites(), [](const auto& record) { return record.subject; }),
              memories);
    // Compared as lists, so a missing, extra or differently ordered id fails. No step deletes an
    // asset, so the service's list needs no filter.
    QStringList assetsOnService;
    for (const auto& record : m_sync.voiceAssets())
        assetsOnService.append(record.id);
    EXPECT_EQ(onA.voiceAssets, assetsOnService);
    EXPECT_EQ(onB.voiceAssets, assetsOnService);
    // Equal contents alone would not show a delete still waiting on a device, which could strike a
    // row recreated later.
    EXPECT_EQ(onA.pendingDeletes, 0);
    EXPECT_EQ(onB.pendingDeletes, 0);

    using Outcome = SyncServiceStandIn::Outcome;
    // Agreement at the end could hide needless traffic, so each decision the service took on the
    // way is checked as well.
    for (const SyncServiceStandIn::Decision& decision : m_sync.decisions()) {
        SCOPED_TRACE(decision.id.toStdString());
        if (decision.isDelete) {
            // Every delete was made by u-1 for a row u-1's account holds.
            EXPECT_EQ(decision.account, u"u-1"_s);
            // NotFound would mean that a delete reached the service under an account without the
            // row, as when one queued by u-1 is sent while u-2 is signed in.
            EXPECT_NE(decision.outcome, Outcome::NotFound);
        } else {
            // No device pushes back what it pulled or already pushed.
            EXPECT_NE(decision.outcome, Outcome::Unchanged);
            // Refusals are allowed, not required, where the scenario says so; elsewhere one means
            // that a device pushed an outdated row.
            if (!GetParam().overtakenPushes) {
                EXPECT_NE(decision.outcome, Outcome::Refused);
            }
        }
    }
}

// Named because several scenarios cut off only B, which then queues its changes while A and the
// service go on.
const Step kOfflineB {'B', Op::Offline};
const Step kOnlineB {'B', Op::Online};

// The expected rows follow from the order of the steps, not of the passes. In
// the_later_edit_wins_whoever_syncs_last, B makes the last edit of x (乙) and A the last edit of m
// (家三), so each device holds one winner and one loser when it syncs. In the account switch, B
// deletes x and m offline and y online, then syncs twice as u-2; those deletes must wait for u-1
// or have gone out as u-1. A deletes z, which leaves w alone.
INSTANTIATE_TEST_SUITE_P(
    Table, TwoDeviceSyncTest,
    ::testing::Values(
        Scenario {{"pulled_rows_stay_home"},
                  {phrase('A', "x", "甲"),
                   phrase('A', "y", "乙"),
                   memory('A', "m", "家"),
                   {'A', Op::VoiceAsset, "va"},
                   {'B', Op::VoiceAsset, "vb"},
                   sync('A'),
                   sync('B'),
                   sync('B'),
                   sync('A'),
                   phrase('B', "z", "丙"),
                   sync('B'),
                   sync('B'),
                   sync('A')},
                  {{"x", "甲"}, {"y", "乙"}, {"z", "丙"}},
                  {{"m", "家"}}},
        Scenario {{"a_delete_between_two_passes_stays"},
                  {phrase('A', "x", "甲"), phrase('A', "y", "乙"), memory('A', "m", "家"),
                   sync('A'), sync('B'), deletePhrase('A', "x"), deleteMemory('A', "m"), sync('B'),
                   sync('B')},
                  {{"y", "乙"}},
                  {}},
        Scenario {{"the_later_edit_wins_whoever_syncs_last"},
                  {phrase('A', "x", "甲"), memory('A', "m", "家"), sync('A'), sync('B'),
                   phrase('A', "x", "甲二"), memory('B', "m", "家二"), phrase('B', "x", "乙"),
                   memory('A', "m", "家三"), sync('B'), sync('A')},
                  {{"x", "乙"}},
                  {{"m", "家三"}},
                  true},
        Scenario {{"an_edit_after_a_delete_brings_the_row_back"},
                  {phrase('A', "x", "甲"), sync('A'), sync('B'), deletePhrase('A', "x"),
                   phrase('B', "x", "乙"), sync('B'), sync('A')},
                  {{"x", "乙"}},
                  {}},
        Scenario {{"a_delete_after_an_edit_wins"},
                  {phrase('A', "x", "甲"), memory('A', "m", "家"), sync('A'), sync('B'),
                   phrase('B', "x", "乙"), memory('B', "m", "家二"), deletePhrase('A', "x"),
                   deleteMemory('A', "m"), sync('B'), sync('A')},
                  {},
                  {},
                  true},
        Scenario {{"recreated_while_its_delete_waits"},
                  {phrase('A', "x", "甲"), sync('A'), sync('B'), kOfflineB, deletePhrase('B', "x"),
                   sync('B'), phrase('B', "x", "重建"), kOnlineB, sync('B'), sync('A')},
                  {{"x", "重建"}},
                  {}},
        Scenario {{"an_account_switch_keeps_queued_deletes_with_their_user"},
                  {phrase('A', "x", "甲"),
                   phrase('A', "y", "乙"),
                   phrase('A', "z", "丙"),
                   phrase('A', "w", "丁"),
                   memory('A', "m", "家"),
                   sync('A'),
                   sync('B'),
                   kOfflineB,
                   deletePhrase('B', "x"),
                   deleteMemory('B', "m"),
                   kOnlineB,
                   deletePhrase('B', "y"),
                   {'B', Op::SignIn, "", "u-2"},
                   sync('B'),
                   sync('B'),
                   deletePhrase('A', "z"),
                   {'B', Op::SignIn, "", "u-1"},
                   sync('B'),
                   sync('A')},
                  {{"w", "丁"}},
                  {}},
        Scenario {{"memories_edited_and_deleted_on_both"},
                  {memory('A', "m1", "家"), memory('B', "m2", "公司"), sync('A'), sync('B'),
                   sync('A'), deleteMemory('B', "m1"), memory('A', "m2", "新公司"),
                   memory('B', "m3", "学校"), sync('B'), sync('A'), deleteMemory('A', "m3")},
                  {},
                  {{"m2", "新公司"}}}),
    CaseName());

} // namespace
} // namespace velliper::test
