import QtQuick
import Tavro

// The title of a settings card.
TavroLabel {
    textFormat: Text.PlainText
    font: AppBrandFont.font(22)
    color: TavroTheme.dark ? TavroTheme.darkPrimaryText : TavroTheme.coolSupport
}
