// The memory choice of DictationSessionController: when the text stage found that a saved memory
// may be meant, the panel offers the matching memories and the chosen one is applied to the text.

#include "dictation/DictationSessionController.h"
#include "dictation/panel/FloatingPanelController.h"
#include "foundation/Background.h"
#include "memories/FavoriteShortcutResolver.h"
#include "memories/FavoriteShortcutStore.h"
#include "memories/MemoryContactSnapshotStore.h"

using namespace Qt::StringLiterals;

namespace velliper {

std::vector<FavoriteShortcutResolutionOption>
DictationSessionController::memoryOptionsToOffer(const FavoriteShortcutResolution& resolution,
                                                 const VoiceMemoryDecision& decision)
{
    std::vector<FavoriteShortcutResolutionOption> options;
    if (resolution.status == FavoriteShortcutResolution::Status::NoMatch)
        return options;
    for (const auto& option : resolution.options) {
        if (decision.selectedOptionIDs.isEmpty()) {
            if (qsizetype(options.size()) == kMaxOfferedMemoryOptions)
                break;
            options.push_back(option);
        } else if (decision.selectedOptionIDs.contains(option.id)) {
            options.push_back(option);
        }
    }
    return options;
}

QCoro::Task<QString> DictationSessionController::resolveFavoriteShortcutConfirmationIfNeeded(
    QString rawText, QString originalOutput, std::optional<VoiceMemoryDecision> decision)
{
    if (!decision || !decision->shouldUse)
        co_return originalOutput;
    QPointer self(this);
    const auto load = [rawText] {
        return FavoriteShortcutResolver::resolveVoiceIntent(
            rawText, FavoriteShortcutStore::shortcuts(false),
            MemoryContactSnapshotStore::snapshotsForVoicePipeline());
    };
    const FavoriteShortcutResolution resolution = co_await background(load);
    std::vector<FavoriteShortcutResolutionOption> options
        = memoryOptionsToOffer(resolution, *decision);
    if (!self || options.empty())
        co_return originalOutput;
    auto choosing = self->m_panel->chooseFavoriteShortcut(rawText, options);
    const std::optional<FavoriteShortcutResolutionOption> chosen = co_await std::move(choosing);
    if (!chosen)
        co_return originalOutput;
    const FavoriteShortcutApplication application
        = FavoriteShortcutResolver::outputByApplyingFavoriteShortcut(rawText, originalOutput,
                                                                     *chosen);
    // The request could not be located: the text stays as the text stage gave it, uncounted.
    if (!application.applied)
        co_return originalOutput;
    const QUuid id = chosen->id;
    // A contact's option names no stored memory and counts nothing.
    const auto count = [id] {
        for (const auto& memory : FavoriteShortcutStore::shortcuts(false)) {
            if (memory.id == id) {
                FavoriteShortcutStore::updateUsage(id, memory.usageCount + 1);
                return;
            }
        }
    };
    co_await background(count);
    co_return application.text;
}

} // namespace velliper
