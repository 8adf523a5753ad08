import QtQuick
import Tavro

// The title of a settings card.
Text {
    textFormat: Text.PlainText
    font: MacBrandFont.font(22)
    color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.coolSupport
}
