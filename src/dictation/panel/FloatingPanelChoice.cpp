/*
 * Lets a coroutine wait for the user's pick in the panel. chooseFavoriteShortcut() shows the
 * options, stores a shared wait object in the controller and suspends on it. A pick, "keep
 * original" or a cancellation takes that object out of the controller, records the answer and
 * queues the resumption.
 */
#include "dictation/panel/FloatingPanelController.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>

using std::chrono::milliseconds;

namespace velliper {

namespace {

constexpr size_t kMaximumChoiceOptions = 5;

} // namespace

// A caller waiting for the memory choice: resumed once, on a later turn of the main thread.
struct FloatingPanelController::ChoiceWait
{
    // Null until the caller has suspended. An answer that comes earlier is only recorded, and
    // await_ready() then skips the suspension.
    std::coroutine_handle<> handle;
    std::optional<Option> result;
    bool resolved = false;

    // Must run once per wait, since a second call would resume the same handle again. Both callers
    // ensure this by emptying the controller's slot first.
    void resolve(std::optional<Option> option)
    {
        result = std::move(option);
        resolved = true;
        if (!handle)
            return;
        // Resumed after the resolving operation has finished (it hides the panel afterwards).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle = handle] { handle.resume(); },
            Qt::QueuedConnection);
    }
};

class FloatingPanelController::ChoiceAwaiter
{
public:
    explicit ChoiceAwaiter(std::shared_ptr<ChoiceWait> wait)
        : m_wait(std::move(wait))
    { }
    bool await_ready() const noexcept { return m_wait->resolved; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_wait->handle = handle; }
    std::optional<Option> await_resume() { return m_wait->result; }

private:
    std::shared_ptr<ChoiceWait> m_wait;
};

QCoro::Task<std::optional<FloatingPanelController::Option>>
FloatingPanelController::chooseFavoriteShortcut(QString rawText, std::vector<Option> options)
{
    // Returns before the takeover, so the face now on the panel stays. The caller gets the same
    // empty answer as for "keep original" or a cancellation.
    if (options.empty())
        co_return std::nullopt;
    if (options.size() > kMaximumChoiceOptions)
        options.resize(kMaximumChoiceOptions);
    // Has to come before the new contents: it cancels an earlier choice, which clears the options,
    // raw text and actions.
    takeOver("favorite_choice");
    m_viewModel->setPartialText(QString());
    m_viewModel->setResultText(QString());
    m_viewModel->setStatusNote(QString());
    clearActions();
    m_viewModel->setFavoriteShortcutRawText(rawText);
    m_viewModel->setFavoriteShortcutOptions(std::move(options));
    present(FloatingPanelState::FavoriteShortcutChoice, favoriteShortcutPanelWidth);

    const auto wait = std::make_shared<ChoiceWait>();
    // The takeover has emptied this slot. Overwriting an open wait would leave its caller
    // suspended for good.
    m_pendingFavoriteShortcutChoice = wait;
    QPointer<FloatingPanelController> self(this);
    m_viewModel->setFavoriteShortcutSelectAction([self](const Option& option) {
        if (self)
            self->resolveFavoriteShortcutChoice(option);
    });
    m_viewModel->setFavoriteShortcutKeepOriginalAction([self] {
        if (self)
            self->resolveFavoriteShortcutChoice(std::nullopt);
    });
    // Nothing after the wait touches the controller, so it may be destroyed meanwhile; its
    // destructor answers with nullopt.
    co_return co_await ChoiceAwaiter(wait);
}

void FloatingPanelController::resolveFavoriteShortcutChoice(std::optional<Option> option)
{
    // Emptied first, so a second pick finds nothing and the cancellation inside hide() can't
    // replace this answer with nullopt.
    const std::shared_ptr<ChoiceWait> wait
        = std::exchange(m_pendingFavoriteShortcutChoice, nullptr);
    if (!wait)
        return;
    m_viewModel->setFavoriteShortcutSelectAction(nullptr);
    m_viewModel->setFavoriteShortcutKeepOriginalAction(nullptr);
    m_viewModel->setFavoriteShortcutOptions({});
    m_viewModel->setFavoriteShortcutRawText(QString());
    wait->resolve(std::move(option));
    hide(milliseconds(0));
}

// Leaves the window alone, because the callers (takeOver(), hide() and the destructor) decide what
// happens to it.
void FloatingPanelController::cancelPendingFavoriteShortcutChoice()
{
    m_viewModel->setFavoriteShortcutSelectAction(nullptr);
    m_viewModel->setFavoriteShortcutKeepOriginalAction(nullptr);
    const std::shared_ptr<ChoiceWait> wait
        = std::exchange(m_pendingFavoriteShortcutChoice, nullptr);
    if (!wait)
        return;
    m_viewModel->setFavoriteShortcutOptions({});
    m_viewModel->setFavoriteShortcutRawText(QString());
    wait->resolve(std::nullopt);
}

} // namespace velliper
