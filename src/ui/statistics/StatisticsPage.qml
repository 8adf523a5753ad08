import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// The statistics page: the overview tiles, the time per output mode and this month's usage
// against the quota. The figures are read afresh each time the page is shown.
ScrollPage {
    id: page

    required property StatisticsPageModel viewModel

    Component.onCompleted: viewModel.refresh()

    ShellPage {
        width: page.width
        title: "统计"
        subtitle: "查看输入统计"

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 24

            Card {
                objectName: "overviewCard"
                spacing: 30

                TavroLabel {
                    text: "使用概览"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(28)
                    color: TavroTheme.coolSupport
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 126
                    spacing: 18

                    Repeater {
                        model: page.viewModel.overviewTiles
                        delegate: StatisticsOverviewTile {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignVCenter
                            icon: modelData.icon
                            title: modelData.title
                            value: modelData.value
                        }
                    }
                }
            }

            Card {
                objectName: "modeCard"
                spacing: 20

                TavroLabel {
                    text: "使用各模式的时长"
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(22)
                    color: TavroTheme.coolSupport
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 18
                    Accessible.role: Accessible.List
                    Accessible.name: "使用各模式的时长"

                    Repeater {
                        model: page.viewModel.modeRows
                        delegate: RowLayout {
                            id: row
                            required property var modelData
                            objectName: "modeRow"
                            Accessible.role: Accessible.ListItem
                            Accessible.name: row.modelData.name + "：" + row.modelData.duration
                            Layout.fillWidth: true
                            spacing: 16

                            Text {
                                Layout.preferredWidth: 54
                                text: row.modelData.name
                                textFormat: Text.PlainText
                                font: AppBrandFont.font(16)
                                color: TavroTheme.coolSupport
                            }
                            Item {
                                id: bar
                                Layout.fillWidth: true
                                Layout.preferredHeight: 12

                                TavroShape {
                                    anchors.fill: parent
                                    radius: height / 2
                                    fillColor: TavroTheme.lightProgressTrack
                                    strokeColor: "transparent"
                                }
                                TavroShape {
                                    objectName: "modeBarFill"
                                    height: parent.height
                                    width: page.viewModel.modeBarWidth(bar.width, row.modelData.seconds,
                                                                       page.viewModel.totalModeSeconds)
                                    visible: width > 0
                                    radius: height / 2
                                    fillColor: TavroTheme.withOpacity(TavroTheme.brandDeep, 0.72)
                                    strokeColor: "transparent"
                                }
                            }
                            Text {
                                Layout.preferredWidth: 64
                                horizontalAlignment: Text.AlignRight
                                text: row.modelData.duration
                                textFormat: Text.PlainText
                                font: AppBrandFont.font(15)
                                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
                            }
                        }
                    }
                }
            }

            Card {
                objectName: "monthCard"
                spacing: 20

                RowLayout {
                    Layout.fillWidth: true
                    TavroLabel {
                        text: "本月用量"
                        textFormat: Text.PlainText
                        font: AppBrandFont.font(22)
                        color: TavroTheme.coolSupport
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    Item {
                        id: usageBar
                        objectName: "usageBar"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 14

                        readonly property var widths: page.viewModel.usageBarWidths(
                            width, page.viewModel.quotaTotalSeconds, page.viewModel.usedSeconds,
                            page.viewModel.includedSeconds)

                        TavroShape {
                            anchors.fill: parent
                            radius: height / 2
                            fillColor: TavroTheme.lightProgressTrack
                            strokeColor: "transparent"
                        }
                        // The extra quota: the part of the capsule beyond the included quota.
                        Item {
                            x: usageBar.widths.included
                            width: usageBar.widths.extra
                            height: parent.height
                            clip: true
                            visible: page.viewModel.showsAddOn
                            TavroShape {
                                x: -parent.x
                                width: usageBar.width
                                height: usageBar.height
                                radius: height / 2
                                fillColor: TavroTheme.withOpacity(TavroTheme.primaryAccent, 0.14)
                                strokeColor: "transparent"
                            }
                        }
                        TavroShape {
                            objectName: "usageBarUsed"
                            width: usageBar.widths.used
                            height: parent.height
                            visible: width > 0
                            radius: height / 2
                            fillColor: TavroTheme.withOpacity(TavroTheme.brandDeep, 0.72)
                            strokeColor: "transparent"
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        TavroLabel {
                            objectName: "usageLine"
                            text: page.viewModel.usageLine
                            textFormat: Text.PlainText
                            font: AppBrandFont.font(18)
                            color: TavroTheme.coolSupport
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        TavroLabel {
                            objectName: "usagePercent"
                            text: page.viewModel.percentText
                            textFormat: Text.PlainText
                            font: AppBrandFont.font(18)
                            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.68)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        StatisticsLegendLabel {
                            text: "已用量"
                            markStyle: StatisticsLegendLabel.Used
                        }
                        StatisticsLegendLabel {
                            text: page.viewModel.includedLegend
                            markStyle: StatisticsLegendLabel.Included
                        }
                        StatisticsLegendLabel {
                            objectName: "addOnLegend"
                            visible: page.viewModel.showsAddOn
                            text: page.viewModel.addOnLegend
                            markStyle: StatisticsLegendLabel.AddOn
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
    }
}
