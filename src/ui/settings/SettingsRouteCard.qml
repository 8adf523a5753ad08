import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavro
import Velliper.Ui

// The network route card: the three route policies side by side, the fixed routes with the
// latency of the last fresh probe and a dot coloured by which route was faster.
SettingsCard {
    id: card

    required property SettingsViewModel settings

    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText
                                                            : TavroTheme.lightSecondaryText

    function toneColor(tone) {
        if (tone === "faster")
            return TavroTheme.adaptive(0x6FAE83, 0x79B58B, 1, 1, TavroTheme.dark)
        if (tone === "slower")
            return TavroTheme.withOpacity(TavroTheme.coolSupport, TavroTheme.dark ? 0.58 : 0.38)
        return TavroTheme.withOpacity(secondaryText, 0.24)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 18

        SettingsSectionTitle {
            text: "网络路线"
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 24
        }
        Row {
            spacing: 8

            Repeater {
                model: card.settings.routeLatencies
                delegate: T.Button {
                    id: button
                    required property var modelData
                    readonly property bool selected: card.settings.routePolicy === modelData.policy
                    readonly property color textColor: selected ? TavroTheme.coolSupport : card.secondaryText

                    objectName: "route_" + modelData.policy
                    implicitWidth: 76
                    implicitHeight: 42
                    padding: 0
                    containmentMask: shape
                    Accessible.name: modelData.title
                    onClicked: card.settings.selectRoutePolicy(modelData.policy)

                    TavroShape {
                        id: shape
                        z: -1
                        anchors.fill: parent
                        anchors.margins: -bleed
                        radius: 9
                        fillColor: button.selected
                            ? TavroTheme.withOpacity(TavroTheme.dark ? TavroTheme.lightSelectedFill
                                                                     : TavroTheme.subtleFill, 0.78)
                            : "transparent"
                        strokeColor: button.selected
                            ? (TavroTheme.dark ? TavroTheme.darkStroke
                                               : TavroTheme.withOpacity(TavroTheme.lightStroke, 0.82))
                            : "transparent"
                    }

                    contentItem: Item {
                        Column {
                            anchors.centerIn: parent
                            spacing: 1

                            TavroLabel {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: button.modelData.title
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                font: AppBrandFont.font(12)
                                color: button.textColor
                            }
                            Row {
                                anchors.horizontalCenter: parent.horizontalCenter
                                visible: button.modelData.policy !== "automatic"
                                spacing: 3

                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 5
                                    height: 5
                                    radius: 2.5
                                    color: card.toneColor(button.modelData.tone)
                                }
                                TavroLabel {
                                    objectName: "latency_" + button.modelData.policy
                                    text: button.modelData.latencyText
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    font.family: AppBrandFont.resolvedFontName
                                    font.pixelSize: 11
                                    color: TavroTheme.withOpacity(card.secondaryText, 0.78)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
