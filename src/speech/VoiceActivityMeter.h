#pragma once

#include <optional>

namespace velliper {

// Levels in dB relative to full scale, times in milliseconds.
struct VoiceActivityMeterConfig
{
    double startMarginDB;
    double stopMarginDB;
    double minimumStartDB;
    double minimumStopDB;
    double speechStartMs;
    double speechStopMs;
    double floorUpdateAlpha;
    double floorUpdateMarginDB;
    double peakDisplayWeight;
    double defaultNoiseFloorDB;
    double displayMarginDB;
    double minimumDisplayDB;
    double displayHoldMs;
    double holdDisplayLevel;
    double meterAttack;
    double meterRelease;
    double meterHoldRelease;
    double visualStartRampMs;
    double visualStartLevel;
    double stableNoiseWindowMs;
    double stableNoiseMaxDeltaDB;
    double stableNoiseMaxSNRDB;
    double stableNoiseMaxCrestDB;
    double stableNoiseFloorUpdateAlpha;
    bool stableNoiseStopsSpeech;

    // The capture's level meter; the pause compressor uses the same values.
    static VoiceActivityMeterConfig microphoneCapture();
};

struct VoiceActivityMeterResult
{
    bool isSpeech = false;
    double displayLevel = 0;
    double noiseFloorDB = 0;
};

// Speech/silence with hysteresis, an adaptive noise floor and a smoothed display level.
// Pure computation: time advances only by the frame durations it is given.
class VoiceActivityMeter
{
public:
    explicit VoiceActivityMeter(const VoiceActivityMeterConfig& config);

    VoiceActivityMeterResult update(float rms, float peak, double frameDuration);
    // Back to the initial state, keeping the configuration.
    void reset();

    const VoiceActivityMeterConfig& config() const noexcept { return m_config; }
    std::optional<double> noiseFloorDB() const noexcept { return m_noiseFloorDB; }
    bool isSpeaking() const noexcept { return m_isSpeaking; }
    double lastDisplayLevel() const noexcept { return m_lastDisplayLevel; }

private:
    VoiceActivityMeterConfig m_config;
    std::optional<double> m_noiseFloorDB;
    bool m_isSpeaking = false;
    double m_speechCandidateDuration = 0;
    double m_silenceCandidateDuration = 0;
    double m_displayHoldRemaining = 0;
    double m_lastDisplayLevel = 0;
    std::optional<double> m_previousDB;
    double m_stableNoiseDuration = 0;
    double m_visualStartRampElapsed = 0;
    bool m_wasDrivingDisplay = false;
};

} // namespace velliper
