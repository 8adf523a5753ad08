import QtQuick

// An indeterminate progress indicator: eight spokes whose brightness runs around the circle.
Item {
    id: spinner

    property color color: "gray"
    property bool running: true
    property int step: 0

    width: 19
    height: 19

    Timer {
        interval: 90
        repeat: true
        running: spinner.running
        onTriggered: spinner.step = (spinner.step + 1) % 8
    }

    Repeater {
        model: 8
        Rectangle {
            required property int index
            x: spinner.width / 2 - width / 2
            y: 0
            width: 2
            height: spinner.height * 0.3
            radius: 1
            color: spinner.color
            opacity: 0.25 + 0.75 * (((index - spinner.step) % 8 + 8) % 8) / 7
            transform: Rotation {
                origin.x: 1
                origin.y: spinner.height / 2
                angle: index * 45
            }
        }
    }
}
