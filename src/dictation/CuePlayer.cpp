#include "dictation/CuePlayer.h"

#include "foundation/Logging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <array>

using namespace Qt::StringLiterals;

namespace velliper {

namespace {

class SoundEffectCuePlayer final : public CuePlayer
{
public:
    SoundEffectCuePlayer()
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
            effect->setVolume(kVolume);
            m_effects[i] = std::move(effect);
        }
    }

    void play(Cue cue) override
    {
        QSoundEffect* effect = m_effects[size_t(cue)].get();
        if (effect && effect->status() != QSoundEffect::Error) {
            effect->stop();
            effect->setVolume(kVolume);
            effect->play();
            return;
        }
        if (cue != Cue::Alert)
            play(Cue::Alert);
        else
            QApplication::beep();
    }

    void stop(Cue cue) override
    {
        if (QSoundEffect* effect = m_effects[size_t(cue)].get())
            effect->stop();
    }

private:
    std::array<std::unique_ptr<QSoundEffect>, 4> m_effects;
};

} // namespace

std::shared_ptr<CuePlayer> CuePlayer::soundEffects()
{
    return std::make_shared<SoundEffectCuePlayer>();
}

} // namespace velliper
