import QtQuick
import Tavro
import Velliper.Ui

// A popup over the window with a title, one text field and "取消" / "保存", shared by the workbench's
// custom template and the dictionary's word editor. The text is the view model's (`draft`): each
// edit is offered back through draftEdited(), and a change the model makes (a cut to length, a
// reset) reaches the field. Escape cancels, a click on the dimmed window does nothing; Return
// does not save. Modal over the whole window: read as a dialog named by its title.
TavroModal {
    id: popup

    property string title
    property string draft
    property bool canSave
    property alias placeholder: field.placeholder
    property real cardWidth: 360
    // The card: by default the light panel with its shadow.
    property color cardFill: TavroTheme.lightPanel
    property color cardStroke: TavroTheme.lightStroke
    property bool cardShadow: true
    // The object names tests find the parts by.
    property string scrimName
    property string titleName
    property string fieldName
    property string cancelName
    property string saveName

    signal draftEdited(string text)
    signal cancelled()
    signal saved()

    anchors.fill: parent
    Accessible.name: title
    onDismissed: popup.cancelled()

    WorkbenchScrim {
        objectName: popup.scrimName
    }

    Item {
        id: card
        anchors.centerIn: parent
        width: popup.cardWidth
        height: column.implicitHeight + 32

        TavroShape {
            anchors.fill: parent
            // Without a shadow the card keeps to its bounds, stroke included.
            anchors.margins: popup.cardShadow ? -bleed : 0
            radius: 18
            fillColor: popup.cardFill
            strokeColor: popup.cardStroke
            shadowColor: popup.cardShadow ? TavroTheme.lightModalShadow : "transparent"
            shadowRadius: popup.cardShadow ? 18 : 0
            shadowOffsetY: popup.cardShadow ? 8 : 0
        }
        MouseArea {
            anchors.fill: parent // clicks on the card do not reach the scrim
        }
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 14

            TavroLabel {
                objectName: popup.titleName
                text: popup.title
                textFormat: Text.PlainText
                font: AppBrandFont.font(17)
                color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
            }
            TavroTextField {
                id: field
                objectName: popup.fieldName
                width: parent.width
                Component.onCompleted: text = popup.draft
                onTextChanged: {
                    if (text !== popup.draft)
                        popup.draftEdited(text)
                }
                Connections {
                    target: popup
                    function onDraftChanged() {
                        if (field.text !== popup.draft)
                            field.text = popup.draft
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 10
                WorkbenchPopupButton {
                    objectName: popup.cancelName
                    width: (parent.width - 10) / 2
                    text: "取消"
                    pixelSize: 16
                    radius: 12
                    textHeight: 0
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: contentItem.implicitHeight + 20
                    onClicked: popup.cancelled()
                }
                WorkbenchPopupButton {
                    readonly property bool ready: popup.canSave
                    objectName: popup.saveName
                    width: (parent.width - 10) / 2
                    text: "保存"
                    pixelSize: 16
                    radius: 12
                    textHeight: 0
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: contentItem.implicitHeight + 20
                    enabled: ready
                    fillColor: ready ? TavroTheme.lightPressed : TavroTheme.mutedFill
                    outlineColor: ready ? TavroTheme.lightStroke
                                        : TavroTheme.withOpacity(TavroTheme.lightHairline, 0.58)
                    textColor: ready ? TavroTheme.coolSupport
                                     : TavroTheme.withOpacity(TavroTheme.coolSupport, 0.34)
                    onClicked: popup.saved()
                }
            }
        }
    }
}
