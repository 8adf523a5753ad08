import QtQuick
import Tavro
import Velliper.Panel

// The pill of the small capsule and of the hotword toast, with the state's content inside. The
// small capsule has a fixed size; the toast and a notice take the panel's width. A 6-point margin
// keeps the shadow inside the window. Its texts are read by assistive technology, and the done
// face's note is announced: the panel never has the focus a screen reader would follow.
Item {
    id: shell

    property FloatingPanelViewModel viewModel
    property bool toast: false
    property real capsuleWidth: 156
    property real capsuleHeight: 40
    // Cut out by the window's mask: no shadow, which would only darken the edge.
    property bool masked: false
    readonly property rect shapeRect: Qt.rect(pill.x, pill.y, pill.width, pill.height)
    readonly property color shapeColor: TavroTheme.floatingCapsuleFill
    readonly property int faceState: viewModel ? viewModel.state : FloatingPanel.Idle
    readonly property bool wide: toast || (faceState === FloatingPanel.Done && !!viewModel
                                           && viewModel.notice)

    Item {
        id: pill
        anchors.centerIn: parent
        width: shell.wide ? Math.max(0, shell.width - 12) : shell.capsuleWidth
        height: shell.capsuleHeight

        TavroShape {
            anchors.fill: parent
            anchors.margins: -bleed
            radius: pill.height / 2
            fillColor: shell.shapeColor
            shadowColor: shell.masked ? "transparent" : TavroTheme.floatingCapsuleShadow
            shadowRadius: 4
            shadowOffsetY: 1
        }

        Item {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10

            ListeningRow {
                objectName: "listeningRow"
                anchors.centerIn: parent
                visible: !shell.toast && shell.faceState === FloatingPanel.Listening
                viewModel: shell.viewModel
            }

            Row {
                id: statusRow
                objectName: "statusRow"
                anchors.centerIn: parent
                spacing: 8
                visible: !shell.toast && (shell.faceState === FloatingPanel.Processing
                                          || shell.faceState === FloatingPanel.Done)

                Item {
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    CapsuleSpinner {
                        anchors.centerIn: parent
                        visible: shell.faceState === FloatingPanel.Processing
                        running: visible && shell.visible
                        color: TavroTheme.floatingCapsuleSpinner
                    }
                    TavroSymbol {
                        objectName: "doneSymbol"
                        anchors.centerIn: parent
                        visible: shell.faceState === FloatingPanel.Done
                        name: shell.viewModel ? shell.viewModel.doneSymbol : ""
                        pointSize: 14
                        color: TavroTheme.floatingCapsuleIcon
                    }
                }
                Text {
                    id: statusText
                    objectName: "statusText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, content.width - 22)
                    text: shell.viewModel ? shell.viewModel.statusText : ""
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(14)
                    color: TavroTheme.floatingCapsuleText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: shell.faceState === FloatingPanel.Done // announced below
                }
            }

            // The done face's note for assistive technology, drawn by the status row: a
            // notification, which a screen reader speaks when it comes to show. The status text
            // itself already shows on the processing face, so it would not come to show again.
            Item {
                objectName: "statusAnnouncement"
                anchors.fill: statusRow
                visible: statusRow.visible && shell.faceState === FloatingPanel.Done
                Accessible.role: Accessible.Notification
                Accessible.name: statusText.text
            }

            Row {
                objectName: "toastRow"
                anchors.centerIn: parent
                spacing: 8
                visible: shell.toast

                TavroSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "sparkles"
                    pointSize: 11
                    color: TavroTheme.floatingCapsuleIcon
                }
                Text {
                    objectName: "toastText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: shell.viewModel ? shell.viewModel.toastText : ""
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(12)
                    color: TavroTheme.floatingCapsuleText
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PanelButton {
                    objectName: "undoButton"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!shell.viewModel && shell.viewModel.hasUndoAction
                    text: "撤销"
                    textSize: 10
                    underline: true
                    onClicked: shell.viewModel.undoHotword()
                }
            }
        }
    }
}
