import QtQuick
import Tavro
import Velliper.Panel

// The level wave: `barCount` bars, 2 points wide and 2 apart, as tall as the item and scaled
// about their centres by CapsuleWave.barScale. Redrawn at most 22 times a second, and not at all
// while the level is silent.
Item {
    id: wave

    property real level: 0
    property int barCount: 10
    property int profile: CapsuleWave.High
    property bool running: true
    property real time: CapsuleWave.now()
    readonly property bool silent: CapsuleWave.isSilent(level)

    Timer {
        // At most 22 redraws a second.
        interval: 45
        repeat: true
        running: wave.running && !wave.silent
        onTriggered: wave.time = CapsuleWave.now()
    }

    Row {
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: Math.max(0, Math.min(wave.barCount, 10))
            Rectangle {
                required property int index
                width: 2
                height: wave.height
                radius: 1
                color: TavroTheme.floatingCapsuleIcon
                transform: Scale {
                    origin.x: 1
                    origin.y: wave.height / 2
                    yScale: CapsuleWave.barScale(wave.level, wave.profile, index, wave.time)
                }
            }
        }
    }
}
