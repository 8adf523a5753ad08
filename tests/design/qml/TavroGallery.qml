import QtQuick
import QtQuick.Layouts
import Tavro

// Every Tavro component on one page, for review in both appearances.
TavroSurface {
    id: page

    property var tokenNames: []
    property var symbolNames: []
    readonly property color primaryText: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.lightPrimaryText
    readonly property color secondaryText: TavroTheme.dark ? TavroTheme.darkSecondaryText : TavroTheme.lightSecondaryText

    width: 980
    implicitHeight: content.implicitHeight + 48

    component SectionTitle: Text {
        color: page.primaryText
        font: AppBrandFont.font(20)
        Layout.topMargin: 8
    }

    component Caption: Text {
        color: page.secondaryText
        font: AppBrandFont.font(12)
    }

    ColumnLayout {
        id: content
        objectName: "content"
        x: 24
        y: 24
        width: page.width - 48
        spacing: 14

        Text {
            text: "Tavro " + (TavroTheme.dark ? "深色" : "浅色") + " · " + AppBrandFont.resolvedFontName
            color: page.primaryText
            font: AppBrandFont.font(28)
        }

        SectionTitle { text: "颜色" }
        GridLayout {
            objectName: "swatches"
            columns: 6
            columnSpacing: 8
            rowSpacing: 6
            Repeater {
                model: page.tokenNames
                RowLayout {
                    spacing: 6
                    Layout.preferredWidth: 148
                    TavroShape {
                        implicitWidth: 22
                        implicitHeight: 22
                        radius: 6
                        fillColor: TavroTheme[modelData]
                        strokeColor: TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline
                    }
                    Caption {
                        text: modelData
                        font: AppBrandFont.font(10)
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }

        SectionTitle { text: "表面" }
        RowLayout {
            spacing: 20
            TavroCard {
                objectName: "card"
                padding: 20
                ColumnLayout {
                    spacing: 4
                    Text { text: "卡片"; color: page.primaryText; font: AppBrandFont.font(17) }
                    Caption { text: "内边距 20，圆角 16，阴影向下 2" }
                }
            }
            TavroPanelSurface {
                cornerRadius: 14
                Text { padding: 16; text: "面板 · 细线描边"; color: page.primaryText; font: AppBrandFont.font(14) }
            }
            TavroPanelSurface {
                cornerRadius: 14
                strokeColor: TavroTheme.primaryAccent
                Text { padding: 16; text: "面板 · 指定描边"; color: page.primaryText; font: AppBrandFont.font(14) }
            }
            TavroInputSurface {
                id: inputSurface
                cornerRadius: 10
                Text { text: "输入表面"; color: inputSurface.foregroundColor; font: AppBrandFont.font(14) }
            }
        }

        SectionTitle { text: "控件表面与按钮" }
        Repeater {
            model: [true, false]
            RowLayout {
                id: roleRow
                required property bool modelData
                spacing: 12
                enabled: modelData
                Caption { text: roleRow.modelData ? "可用" : "停用"; Layout.preferredWidth: 40 }
                TavroControlSurface {
                    id: controlSurface
                    role: TavroControlRole.Primary
                    Text { text: "主要表面"; color: controlSurface.foregroundColor; font: AppBrandFont.font(14) }
                }
                TavroButton { role: TavroControlRole.Primary; text: "保存" }
                TavroButton { role: TavroControlRole.Secondary; text: "取消" }
                TavroButton { role: TavroControlRole.Destructive; text: "删除" }
                TavroButton { role: TavroControlRole.Edit; text: "编辑" }
                TavroIconButton { role: TavroControlRole.Primary; systemName: "plus" }
                TavroIconButton { role: TavroControlRole.Secondary; systemName: "magnifyingglass" }
                TavroIconButton { role: TavroControlRole.Destructive; systemName: "trash" }
                TavroIconButton { role: TavroControlRole.Edit; systemName: "pencil" }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            TavroButton {
                role: TavroControlRole.Primary
                text: "占满整行的按钮"
                maxWidth: Infinity
                verticalPadding: 11
                cornerRadius: 12
            }
        }

        SectionTitle { text: "符号" }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: page.symbolNames
                Column {
                    width: 96
                    spacing: 4
                    TavroSymbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: modelData
                        pointSize: 18
                        color: TavroTheme.brandDeep
                    }
                    Caption {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData
                        font: AppBrandFont.font(10)
                        elide: Text.ElideMiddle
                    }
                }
            }
        }

        SectionTitle { text: "文本输入" }
        RowLayout {
            spacing: 16
            ColumnLayout {
                spacing: 10
                Layout.preferredWidth: 300
                TavroTextField {
                    Layout.fillWidth: true
                    placeholder: "搜索词条"
                }
                TavroTextField {
                    Layout.fillWidth: true
                    text: "桥岚输入法 Velliper"
                }
                TavroTextField {
                    objectName: "verticalField"
                    Layout.fillWidth: true
                    axis: Qt.Vertical
                    cornerRadius: 12
                    text: "纵向的输入框会随着文字向下生长，一行写不下的时候换到下一行。"
                }
            }
            TavroTextEditor {
                Layout.preferredWidth: 280
                Layout.alignment: Qt.AlignTop
                placeholder: "写下想让我记住的内容"
                minHeight: 120
                cornerRadius: 12
            }
            TavroTextEditor {
                Layout.preferredWidth: 280
                Layout.alignment: Qt.AlignTop
                text: "编辑器里的文字。\n第二行，超过最大高度后在表面里滚动。\n第三行\n第四行\n第五行\n第六行\n第七行\n第八行"
                minHeight: 120
                maxHeight: 150
                cornerRadius: 12
            }
        }

        SectionTitle { text: "品牌字体" }
        Repeater {
            model: [10, 14, 20, 28, 40]
            Text {
                text: modelData + " 点 · 桥岚输入法 让说话变成文字"
                color: page.primaryText
                font: AppBrandFont.font(modelData)
            }
        }
    }
}
