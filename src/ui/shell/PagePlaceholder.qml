import QtQuick
import QtQuick.Layouts
import Tavro
import Velliper.Ui

// A page slot whose page is not built yet: the scaffold with an empty card.
MacScrollPage {
    id: placeholder

    property string title
    property string subtitle
    property alias actions: page.actions

    MacPage {
        id: page
        width: placeholder.width
        title: placeholder.title
        subtitle: placeholder.subtitle

        MacCard {
            spacing: 0
            TavroLabel {
                text: "暂无内容"
                textFormat: Text.PlainText
                font: MacBrandFont.font(15)
                color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.62)
            }
        }
    }
}
