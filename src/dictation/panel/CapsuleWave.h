#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velliper {

// The level meter of the listening capsule: a row of bars whose heights move in a wave while the
// microphone hears something and rest at one low height in silence. A pure function of the
// level, the profile, the bar index and the time; the QML view asks it once per bar and frame.
class CapsuleWave : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum class Profile {
        Low,
        High,
    };
    Q_ENUM(Profile)

    using QObject::QObject;

    // The tables end at bar 9: a wave has at most this many bars.
    static constexpr int maximumBarCount = 10;

    // Not a number, or at most 0.015.
    Q_INVOKABLE static bool isSilent(double level);
    // The vertical scale of bar `index` (0 to 9) at `time` seconds: 0.24 in silence, else within
    // 0.2 and 1.1.
    Q_INVOKABLE static double barScale(double level, velliper::CapsuleWave::Profile profile,
                                       int index, double time);
    // Seconds since 1 January 2001 UTC, the time the wave is computed for.
    Q_INVOKABLE static double now();
};

} // namespace velliper
