import QtQuick
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// One row of the shortcut card: "按", the key caps, the emphasised "开始与结束" and the suffix,
// with the mode menu of the shortcut below it (none for the Esc row). The key caps open the
// capture popup when the shortcut has more than one.
Column {
    id: row

    required property VoiceInputCapabilityViewModel viewModel
    property string prefix: "按"
    property var keys: []
    property string suffix
    property bool emphasis: true
    property int which: VoiceInputCapabilityViewModel.None
    property string selection
    readonly property bool keysClickable: which === VoiceInputCapabilityViewModel.Secondary
                                          && keys.length > 1

    spacing: 14
    z: which !== VoiceInputCapabilityViewModel.None
       && viewModel.expandedShortcutModeMenu === which ? 10 : 0

    Row {
        spacing: 10

        TavroLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: row.prefix
            textFormat: Text.PlainText
            font: AppBrandFont.font(17)
            color: TavroTheme.coolSupport
        }
        WorkbenchKeyCapsRow {
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.keysClickable
            keys: row.keys
        }
        T.Button {
            id: capsButton
            objectName: row.keysClickable ? "secondaryKeyCaps" : ""
            anchors.verticalCenter: parent.verticalCenter
            visible: row.keysClickable
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            leftPadding: 10
            rightPadding: 10
            topPadding: 6
            bottomPadding: 6
            hoverEnabled: true
            Accessible.name: row.keys.join(" + ")
            Accessible.description: "点击修改模式二快捷键"
            onClicked: row.viewModel.capture.open()
            background: TavroShape {
                radius: 10
                fillColor: TavroTheme.lightNestedFill
                strokeColor: TavroTheme.lightModalShadow
            }
            contentItem: WorkbenchKeyCapsRow {
                keys: row.keys
            }
            T.ToolTip {
                visible: capsButton.hovered
                delay: 600
                y: capsButton.height + 4
                padding: 6
                text: "点击修改模式二快捷键"
                contentItem: Text {
                    text: "点击修改模式二快捷键"
                    font: AppBrandFont.font(12)
                    color: TavroTheme.coolSupport
                }
                background: TavroShape {
                    radius: 6
                    fillColor: TavroTheme.lightPanel
                    strokeColor: TavroTheme.lightHairline
                }
            }
        }
        WorkbenchEmphasisText {
            anchors.verticalCenter: parent.verticalCenter
            visible: row.emphasis
            text: "开始与结束"
        }
        TavroLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: row.suffix
            textFormat: Text.PlainText
            font: AppBrandFont.font(17)
            color: TavroTheme.coolSupport
        }
    }

    WorkbenchModeMenu {
        visible: row.which !== VoiceInputCapabilityViewModel.None
        viewModel: row.viewModel
        which: row.which
        selection: row.selection
    }
}
