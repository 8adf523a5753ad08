import QtQuick
import QtQuick.Templates as T
import Tavro

// A plain text button of the account forms ("返回", "忘记密码？").
T.AbstractButton {
    id: control

    property real fontSize: 12
    property real textOpacity: 0.68
    property bool underline: false

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: enabled ? 1 : TavroTheme.disabledOpacity

    contentItem: Text {
        id: label
        text: control.text
        textFormat: Text.PlainText
        font.family: AppBrandFont.resolvedFontName
        font.pixelSize: control.fontSize
        font.underline: control.underline
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, control.textOpacity)
    }
}
