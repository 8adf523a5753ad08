import QtQuick
import QtQuick.Templates as T
import Tavro

// An on/off switch tinted with the accent colour; the label is not drawn.
T.AbstractButton {
    id: control

    checkable: true
    implicitWidth: 40
    implicitHeight: 24
    padding: 0
    Accessible.role: Accessible.CheckBox
    Accessible.name: text

    background: Rectangle {
        radius: height / 2
        color: control.checked ? TavroTheme.primaryAccent
                               : (TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke)
        opacity: control.enabled ? 1 : TavroTheme.disabledOpacity

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x {
                NumberAnimation {
                    duration: 120
                }
            }
        }
    }
    contentItem: Item {}
}
