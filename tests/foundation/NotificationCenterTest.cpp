/*
 * Tests delivery of named notifications: which observers hear a post, on which thread, and when
 * they stop. An observer is tied to a context object, whose thread decides where the handler runs:
 * a post from that thread is delivered before post() returns, and one from elsewhere waits for the
 * event loop of the context's thread. The tests share a single center and the same names, so each
 * one relies on the contexts of earlier tests being destroyed to end their observations. Inbox
 * records the deliveries together with the thread they arrived on.
 */
#include "foundation/NotificationCenter.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace velliper;

namespace {

const QString kChanged = QStringLiteral("VelliperSettingsChanged");
const QString kOther = QStringLiteral("VelliperOtherEvent");

// A flat copy of one delivery, so it can be examined after the notification is gone. The pointers
// are there for comparing identity.
struct Received
{
    QString name;
    QVariantMap userInfo;
    QObject* sender = nullptr;
    QThread* thread = nullptr;
};

// Collects what an observer receives, from whichever thread it runs on.
class Inbox
{
public:
    // The returned handler keeps a pointer to this inbox, so the inbox must be alive for each
    // delivery. One inbox may serve several observers.
    std::function<void(const Notification&)> handler()
    {
        return [this](const Notification& notification) {
            std::lock_guard lock(m_mutex);
            m_received.push_back(Received {notification.name, notification.userInfo,
                                           notification.sender.data(), QThread::currentThread()});
        };
    }
    // Returns a copy made under the lock, so a test can walk through it while another thread goes
    // on adding.
    std::vector<Received> received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Takes the lock through received(). The mutex is not recursive, so this must not be called
    // with it already held.
    size_t size() { return received().size(); }

private:
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

NotificationCenter& center()
{
    return NotificationCenter::shared();
}

} // namespace

TEST(NotificationCenter, DeliversByNameWithUserInfo)
{
    QObject context;
    Inbox inbox;
    center().observe(kChanged, &context, inbox.handler());

    // A post under another name comes first; the count of 1 below shows that it was not delivered.
    center().post(kOther);
    center().post(kChanged, {{QStringLiteral("key"), QStringLiteral("值")}});
    // On the observer's own thread the post is delivered before post() returns.
    ASSERT_EQ(inbox.size(), 1u);
    const Received got = inbox.received().front();
    EXPECT_EQ(got.name, kChanged);
    EXPECT_EQ(got.userInfo.value(QStringLiteral("key")).toString(), QStringLiteral("值"));
    EXPECT_EQ(got.sender, nullptr);
    EXPECT_EQ(&center(), &NotificationCenter::shared());
}

TEST(NotificationCenter, SenderFilter)
{
    QObject context;
    QObject wanted;
    QObject other;
    Inbox fromWanted;
    Inbox fromAnyone;
    // The last argument limits this observer to posts from one sender; the second observer leaves
    // it out and hears posts from anyone, including those without a sender.
    center().observe(kChanged, &context, fromWanted.handler(), &wanted);
    center().observe(kChanged, &context, fromAnyone.handler());

    center().post(kChanged, {}, &other);
    center().post(kChanged, {}, nullptr);
    center().post(kChanged, {{QStringLiteral("n"), 1}}, &wanted);
    center().post(kOther, {}, &wanted);

    ASSERT_EQ(fromWanted.size(), 1u);
    EXPECT_EQ(fromWanted.received().front().sender, &wanted);
    EXPECT_EQ(fromWanted.received().front().userInfo.value(QStringLiteral("n")).toInt(), 1);
    // The three posts named kChanged, from other, from nobody and from wanted; the fourth has a
    // different name.
    EXPECT_EQ(fromAnyone.size(), 3u);
}

TEST(NotificationCenter, ObserverOfADestroyedSenderHearsNothingMore)
{
    QObject context;
    auto sender = std::make_unique<QObject>();
    Inbox inbox;
    center().observe(kChanged, &context, inbox.handler(), sender.get());
    sender.reset();
    // Another object may now live at the old address; it is not the sender that was observed.
    QObject successor;
    // Posts with a live sender and with none. If the filter turned into "any sender" once its
    // object died, both would arrive and the count would be 2.
    center().post(kChanged, {}, &successor);
    center().post(kChanged);
    EXPECT_EQ(inbox.size(), 0u);
}

TEST(NotificationCenter, StopsWithTheContextOrTheConnection)
{
    Inbox inbox;
    auto context = std::make_unique<QObject>();
    center().observe(kChanged, context.get(), inbox.handler());
    QObject otherContext;
    // Both observers write to the same inbox, so its size counts deliveries across the two: 2
    // while both listen, then 1 more per post once the first context is gone.
    const auto connection = center().observe(kChanged, &otherContext, inbox.handler());

    center().post(kChanged);
    EXPECT_EQ(inbox.size(), 2u);
    context.reset();
    center().post(kChanged);
    EXPECT_EQ(inbox.size(), 3u);
    // Here the context stays alive, so only the connection can be what ends the observation; the
    // count remains 3.
    QObject::disconnect(connection);
    center().post(kChanged);
    EXPECT_EQ(inbox.size(), 3u);
}

TEST(NotificationCenter, PostFromAWorkerReachesTheMainThreadThroughTheEventLoop)
{
    QObject mainContext;
    Inbox inbox;
    center().observe(kChanged, &mainContext, inbox.handler());

    std::thread worker([] {
        for (int i = 0; i < 20; ++i)
            center().post(kChanged, {{QStringLiteral("i"), i}});
    });
    // Joining first means all 20 posts have been made, so the zero below shows they were queued
    // and not run on the posting thread.
    worker.join();
    // Nothing runs on the main thread until its event loop does.
    EXPECT_EQ(inbox.size(), 0u);
    ASSERT_TRUE(test::waitUntil([&] { return inbox.size() == 20; }, 20000));
    const auto received = inbox.received();
    // The counter sent in userInfo shows that queued posts keep their order, and the recorded
    // thread shows where the handler ran.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(received[i].userInfo.value(QStringLiteral("i")).toInt(), i);
        EXPECT_EQ(received[i].thread, QCoreApplication::instance()->thread());
    }
}

TEST(NotificationCenter, ObserverOnAWorkerThreadRunsThere)
{
    QThread worker;
    worker.start();
    QObject context;
    // The context is moved before it is used to observe, so its thread is already the worker's
    // when the post is made.
    context.moveToThread(&worker);
    Inbox inbox;
    center().observe(kChanged, &context, inbox.handler());

    center().post(kChanged);
    ASSERT_TRUE(test::waitUntil([&] { return inbox.size() == 1; }, 20000));
    EXPECT_EQ(inbox.received().front().thread, &worker);

    // The worker has to finish before the end of the scope: the inbox is destroyed before the
    // QThread, and a QThread must not be destroyed while still running.
    worker.quit();
    worker.wait();
    context.moveToThread(QThread::currentThread());
}

TEST(NotificationCenter, FirstUseOnAWorkerThreadStillServesTheMainThread)
{
    // The center may first be touched by a service thread that ends long before the app does.
    std::thread([] { center().post(kOther); }).join();

    QObject context;
    Inbox inbox;
    center().observe(kChanged, &context, inbox.handler());
    center().post(kChanged);
    // The main thread's own post arrives directly, although the center was first used on a thread
    // that has already ended.
    EXPECT_EQ(inbox.size(), 1u);
    std::thread([] { center().post(kChanged); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return inbox.size() == 2; }, 20000));
    // The second entry came from a worker's post, so this checks that the queued route, too, ends
    // on the main thread.
    EXPECT_EQ(inbox.received().back().thread, QCoreApplication::instance()->thread());
}
