/*
 * Judges each frame as speech or silence and derives a smoothed level for a meter display. A
 * frame's level is compared with thresholds that ride on a tracked noise floor, and the speech
 * state changes only after enough consecutive time on the other side. The floor is then updated,
 * and the display level is built from the new state with a start ramp, a hold and separate rise
 * and fall rates. All of this carries over between calls, so frames must arrive in time order.
 */
#include "speech/VoiceActivityMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velliper {

VoiceActivityMeterConfig VoiceActivityMeterConfig::microphoneCapture()
{
    return VoiceActivityMeterConfig {
        .startMarginDB = 12,
        .stopMarginDB = 7,
        .minimumStartDB = -42,
        .minimumStopDB = -48,
        .speechStartMs = 45,
        .speechStopMs = 190,
        .floorUpdateAlpha = 0.08,
        .floorUpdateMarginDB = 6,
        .peakDisplayWeight = 0.22,
        .defaultNoiseFloorDB = -58,
        .displayMarginDB = 6,
        .minimumDisplayDB = -48,
        .displayHoldMs = 80,
        .holdDisplayLevel = 0.1,
        .meterAttack = 0.78,
        .meterRelease = 0.42,
        .meterHoldRelease = 0.3,
        .visualStartRampMs = 90,
        .visualStartLevel = 0.1,
        .stableNoiseWindowMs = 0,
        .stableNoiseMaxDeltaDB = 0,
        .stableNoiseMaxSNRDB = 0,
        .stableNoiseMaxCrestDB = 0,
        .stableNoiseFloorUpdateAlpha = 0,
        .stableNoiseStopsSpeech = false,
    };
}

VoiceActivityMeter::VoiceActivityMeter(const VoiceActivityMeterConfig& config)
    : m_config(config)
{ }

void VoiceActivityMeter::reset()
{
    *this = VoiceActivityMeter(m_config);
}

VoiceActivityMeterResult VoiceActivityMeter::update(float rms, float peak, double frameDuration)
{
    const auto& c = m_config;
    // Limits what one frame can add to the timers to between 10 and 200 ms, whatever duration is
    // passed in.
    const double dt = std::clamp(frameDuration, 0.01, 0.2);
    // The lower bound keeps the logarithm finite: digital zero reads as -120 dB, and anything
    // above full scale as 0 dB.
    const double r = rms > 1.0f ? 1.0 : std::max(static_cast<double>(rms), 1e-6);
    const double level = 20.0 * std::log10(r);

    double floor = m_noiseFloorDB ? *m_noiseFloorDB : std::min(c.defaultNoiseFloorDB, level);
    // The stop threshold lies below the start threshold, so speech does not flicker around one
    // level. With the microphone values and a floor of -58 dB, speech starts at max(-42, -46) =
    // -42 dB and holds down to max(-48, -51) = -48 dB.
    const double startThreshold = std::max(c.minimumStartDB, floor + c.startMarginDB);
    const double stopThreshold = std::max(c.minimumStopDB, floor + c.stopMarginDB);
    const double crest
        = std::max(0.0, 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-6)) - level);
    const double snr = level - floor;

    bool stableNoise = false;
    if (c.stableNoiseWindowMs > 0) {
        // Without a previous level there is no change to measure, so the first frame counts as
        // steady only when the allowed change is unlimited.
        const bool steady = m_previousDB
            ? std::abs(level - *m_previousDB) <= c.stableNoiseMaxDeltaDB
            : c.stableNoiseMaxDeltaDB >= std::numeric_limits<double>::max();
        if (steady && snr <= c.stableNoiseMaxSNRDB && crest <= c.stableNoiseMaxCrestDB)
            m_stableNoiseDuration += dt;
        else
            m_stableNoiseDuration = 0;
        stableNoise = m_stableNoiseDuration >= c.stableNoiseWindowMs / 1000.0;
    } else {
        m_stableNoiseDuration = 0;
    }

    const bool loud = m_isSpeaking
        ? level >= stopThreshold && !(stableNoise && c.stableNoiseStopsSpeech)
        : level >= startThreshold && !stableNoise;

    // A frame of one kind clears the other kind's timer, so only unbroken stretches count. With 20
    // ms frames and the microphone values, speech starts on the third loud frame (60 ms against
    // 45) and stops on the tenth quiet one (200 ms against 190).
    if (loud) {
        m_speechCandidateDuration += dt;
        m_silenceCandidateDuration = 0;
    } else {
        m_silenceCandidateDuration += dt;
        m_speechCandidateDuration = 0;
    }
    if (m_isSpeaking) {
        if (m_silenceCandidateDuration >= c.speechStopMs / 1000.0)
            m_isSpeaking = false;
    } else if (m_speechCandidateDuration >= c.speechStartMs / 1000.0) {
        m_isSpeaking = true;
    }

    double alpha = stableNoise ? c.stableNoiseFloorUpdateAlpha : c.floorUpdateAlpha;
    // The first estimate takes over the frame's level outright. Later ones move part of the way:
    // from -58 dB towards a quiet frame at -48 dB with 0.08 gives -57.2 dB.
    if (!m_noiseFloorDB)
        alpha = 1;
    // Loud frames well above the floor are left out, otherwise long speech would raise the floor
    // and with it the thresholds.
    if (!loud || level < floor + c.floorUpdateMarginDB) {
        m_noiseFloorDB = floor + (level - floor) * alpha;
        floor = *m_noiseFloorDB;
    }

    const double displayFloor = std::max(c.minimumDisplayDB, floor + c.displayMarginDB);
    const double a = std::clamp((level - displayFloor) / 16.0, 0.0, 1.0);
    // stopThreshold still rests on the floor from before this frame's update, while displayFloor
    // uses the new one. The exponent below 1 lifts faint levels.
    const double b = std::clamp((level - stopThreshold) / 18.0, 0.0, 1.0);
    const double shaped = std::pow(std::max(a, b), 0.72);
    const bool driving = shaped > 0.02 && (m_isSpeaking || loud);

    double target = 0;
    double hold = 0;
    if (driving) {
        m_displayHoldRemaining = c.displayHoldMs / 1000.0;
        const double p = std::clamp(static_cast<double>(peak), 0.0, 1.0);
        const double raw = p * c.peakDisplayWeight + shaped * 0.78 + 0.2;
        target = std::max(c.visualStartLevel, std::min(raw, 1.0));
        // The ramp starts anew after any frame that did not drive the display. With a 90 ms ramp,
        // one 20 ms frame turns a target of 0.8 into 0.1 + 0.7 x 0.22, about 0.26.
        if (!m_wasDrivingDisplay)
            m_visualStartRampElapsed = 0;
        m_visualStartRampElapsed += dt;
        const double f = std::min(
            m_visualStartRampElapsed / std::max(c.visualStartRampMs / 1000.0, 0.001), 1.0);
        const double ramped
            = std::max(c.visualStartLevel, c.visualStartLevel + (target - c.visualStartLevel) * f);
        target = std::min(target, ramped);
        hold = m_displayHoldRemaining;
        m_wasDrivingDisplay = true;
    } else {
        // Bridges short gaps: until the hold runs out, the target is nine tenths of the last level
        // instead of zero.
        if (m_displayHoldRemaining > 0) {
            m_displayHoldRemaining = std::max(0.0, m_displayHoldRemaining - dt);
            target = std::max(c.holdDisplayLevel, m_lastDisplayLevel * 0.9);
        }
        hold = m_displayHoldRemaining;
        m_visualStartRampElapsed = 0;
        m_wasDrivingDisplay = false;
    }

    // The level covers a fraction of the distance per frame, whatever the frame's length. From 0.2
    // to a target of 0.7, the attack of 0.78 gives 0.59.
    const double k = m_lastDisplayLevel < target ? c.meterAttack
        : hold > 0                               ? c.meterHoldRelease
                                                 : c.meterRelease;
    m_lastDisplayLevel += (target - m_lastDisplayLevel) * k;
    m_previousDB = level;

    return VoiceActivityMeterResult {
        .isSpeech = m_isSpeaking,
        .displayLevel = std::clamp(m_lastDisplayLevel, 0.0, 1.0),
        .noiseFloorDB = floor,
    };
}

} // namespace velliper
