#include "platform/atspi/AtspiAccessibilityBackend.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TextTargetWindow.h"
#include "support/XTestKeyboard.h"
#include "textprocessing/FocusedTextHotwordObserver.h"

#include <gtest/gtest.h>

using namespace velliper;
using namespace velliper::test;
using namespace Qt::StringLiterals;

namespace {

// The observer on the real accessibility bus, watching a field of our text target window after a
// dictation result was inserted through the accessibility route.
class ObserverOnTheDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::waitUntil([&] { return backend->isTrusted(); }))
            << "no accessibility bus in this session";
        window = TextTargetWindow::start();
        ASSERT_TRUE(window);
    }

    // The capture once it starts from `field` (of the accessible role `role`).
    std::optional<FocusedTextHotwordObserver::TextTarget> captureField(const QString& field,
                                                                       AccessibleRole role)
    {
        std::optional<FocusedTextHotwordObserver::TextTarget> target;
        EXPECT_TRUE(waitUntil(
            [&] {
                window->focus(field);
                target = observer.captureCurrentTarget();
                // Until the field's focus event arrives the capture starts from the window or
                // from the field focused before.
                return target && target->sourcePID == window->pid()
                    && backend->describe(target->originalElement).role == role;
            },
            15000));
        return target;
    }

    bool logged(const QString& line) const
    {
        for (const QString& message : log.messages()) {
            if (message.contains(line))
                return true;
        }
        return false;
    }

    LogCapture log;
    std::shared_ptr<AtspiAccessibilityBackend> backend
        = std::make_shared<AtspiAccessibilityBackend>();
    FocusedTextHotwordObserver observer {backend};
    std::unique_ptr<TextTargetWindow> window;
    QList<std::pair<QString, QString>> handed;
};

TEST_F(ObserverOnTheDesktop, HandsOverTheCorrectionOfAnInsertedText)
{
    const auto target = captureField(u"editor"_s, AccessibleRole::TextArea);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->resolvedElement, target->originalElement);

    // The dictation result goes in through the accessibility route, then the observer starts.
    const QString typed = u"我在北经工作"_s;
    ASSERT_EQ(backend->insertText(target->resolvedElement, typed), TextInsertionResult::Inserted);
    observer.start(typed, target, [this](const QString& original, const QString& edited) {
        handed.append({original, edited});
    });
    ASSERT_TRUE(waitUntil([&] { return logged(u"observer.seed.anchored"_s); }, 5000))
        << log.messages().join(u'\n').toStdString();

    // The user fixes one character, then types on with the keyboard. The fix keeps more of the
    // typed text unchanged, so it is what is handed over.
    window->setText(u"editor"_s, u"我在北京工作"_s);
    ASSERT_TRUE(waitUntil([&] { return logged(u"snapshot.saved"_s); }, 5000))
        << log.messages().join(u'\n').toStdString();
    window->select(u"editor"_s, 6, 0);
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.type(u"!"_s));
    ASSERT_TRUE(
        waitUntil([&] { return window->state(u"editor"_s).text == u"我在北京工作!"_s; }, 5000));
    ASSERT_TRUE(waitUntil(
        [&] { return logged(u"[Hotword] snapshot.saved original_len=6 edited_len=7"_s); }, 5000));

    observer.finishAndStop(u"next_recording"_s);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].first, typed);
    EXPECT_EQ(handed[0].second, u"我在北京工作"_s);
    EXPECT_FALSE(observer.isObserving());
}

TEST_F(ObserverOnTheDesktop, APasswordFieldIsNeverRead)
{
    window->setText(u"password"_s, u"secret"_s);
    const auto target = captureField(u"password"_s, AccessibleRole::PasswordText);
    ASSERT_TRUE(target);
    EXPECT_TRUE(logged(u"target_role=password text target_flags=none"_s));
    observer.start(u"secret"_s, target, [this](const QString& o, const QString& e) {
        handed.append({o, e});
    });
    test::spinEventLoop(1000);
    EXPECT_TRUE(observer.isObserving()) << "while seeding, unreadable polls are tolerated";
    EXPECT_TRUE(logged(u"[Hotword][Diag] capture source=none pid="_s));
    for (const QString& message : log.messages()) {
        if (message.contains(u"role=password text selected="_s)) {
            EXPECT_TRUE(message.contains(u"selected=nil value_len=-1 range_len=-1"_s))
                << message.toStdString();
        }
    }
    observer.finishAndStop(u"next_recording"_s);
    EXPECT_TRUE(
        logged(u"[Hotword] observer.flush.skip reason=no_transitions trigger=next_recording"_s));
    EXPECT_TRUE(handed.isEmpty());
    EXPECT_EQ(window->state(u"password"_s).text, u"secret"_s);
}

} // namespace
