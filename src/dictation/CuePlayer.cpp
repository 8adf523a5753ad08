#include "dictation/CuePlayer.h"

#include "foundation/Logging.h"
#include "foundation/MainThread.h"
#include "foundation/ThreadExecutor.h"
#include "speech/AudioRelease.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

// The sounds, on the cue thread: QSoundEffect talks to the sound server synchronously.
class SoundEffects
{
public:
    SoundEffects()
    {
        const QString folder = QCoreApplication::applicationDirPath() + u"/resources/sounds/"_s;
        const std::array names {u"start.wav"_s, u"stop.wav"_s, u"cancel.wav"_s, u"alert.wav"_s};
        for (size_t i = 0; i < names.size(); ++i) {
            const QString path = folder + names[i];
            if (!QFileInfo::exists(path)) {
                qCWarning(lcLaunchPerf()) << "[LaunchPerf] cue.missing file=" << names[i];
                continue;
            }
            auto effect = std::make_unique<QSoundEffect>();
            effect->setSource(QUrl::fromLocalFile(path));
            effect->setVolume(CuePlayer::kVolume);
            m_effects[i] = std::move(effect);
        }
    }

    // False when neither the cue nor the alert can play.
    bool play(CuePlayer::Cue cue)
    {
        QSoundEffect* effect = m_effects[size_t(cue)].get();
        if (effect && effect->status() != QSoundEffect::Error) {
            effect->stop();
            effect->setVolume(CuePlayer::kVolume);
            effect->play();
            return true;
        }
        return cue != CuePlayer::Cue::Alert && play(CuePlayer::Cue::Alert);
    }

    void stop(CuePlayer::Cue cue)
    {
        if (QSoundEffect* effect = m_effects[size_t(cue)].get())
            effect->stop();
    }

private:
    std::array<std::unique_ptr<QSoundEffect>, 4> m_effects;
};

class SoundEffectCuePlayer final : public CuePlayer
{
public:
    SoundEffectCuePlayer()
        : m_thread(std::make_unique<ThreadExecutor>(u"com.norvessa.velliper.mac.cues"_s))
    {
        m_thread->post([effects = m_effects] { *effects = std::make_unique<SoundEffects>(); });
    }

    ~SoundEffectCuePlayer() override
    {
        // The sounds go on their own thread, waited for off this one.
        releaseAudio([thread = std::shared_ptr<ThreadExecutor>(std::move(m_thread)),
                      effects = m_effects]() mutable {
            thread->sync([&effects] { effects->reset(); });
            thread.reset();
        });
    }

    void play(Cue cue) override
    {
        m_thread->post([effects = m_effects, cue] {
            if (*effects && !(*effects)->play(cue))
                dispatchToMain([] { QApplication::beep(); });
        });
    }

    void stop(Cue cue) override
    {
        m_thread->post([effects = m_effects, cue] {
            if (*effects)
                (*effects)->stop(cue);
        });
    }

private:
    // Touched only on the cue thread.
    std::shared_ptr<std::unique_ptr<SoundEffects>> m_effects
        = std::make_shared<std::unique_ptr<SoundEffects>>();
    std::unique_ptr<ThreadExecutor> m_thread;
};

} // namespace

std::shared_ptr<CuePlayer> CuePlayer::soundEffects()
{
    return std::make_shared<SoundEffectCuePlayer>();
}

} // namespace velliper
