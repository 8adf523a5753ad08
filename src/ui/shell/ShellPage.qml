import QtQuick
import QtQuick.Layouts
import Tavro

// A main-window page: a large title and subtitle, the header actions level with the bottom of
// the title block, then the content. The column stops growing at 980 points; it keeps 64 points
// on the leading side, 44 on the trailing side and 54 above and below.
Item {
    id: page

    property string title
    property string subtitle
    property alias actions: actionRow.data
    default property alias content: contentColumn.data

    implicitWidth: 64 + 788 + 44
    implicitHeight: column.implicitHeight + 54 * 2

    ColumnLayout {
        id: column
        x: 64
        y: 54
        width: Math.max(0, Math.min(980, page.width - 64 - 44))
        spacing: 32

        RowLayout {
            Layout.fillWidth: true
            spacing: 18

            ColumnLayout {
                Layout.alignment: Qt.AlignBottom
                spacing: 12
                TavroLabel {
                    objectName: "pageTitle"
                    text: page.title
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(40)
                    color: TavroTheme.coolSupport
                }
                TavroLabel {
                    text: page.subtitle
                    textFormat: Text.PlainText
                    font: AppBrandFont.font(18)
                    color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.72)
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Row {
                id: actionRow
                Layout.alignment: Qt.AlignBottom
                Layout.bottomMargin: 2
                spacing: 8
            }
        }

        ColumnLayout {
            id: contentColumn
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
