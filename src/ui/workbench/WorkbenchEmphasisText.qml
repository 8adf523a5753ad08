import QtQuick
import Tavro
import Velliper.Ui

// Emphasised words with a small wave under them.
TavroLabel {
    id: emphasis

    textFormat: Text.PlainText
    font: AppBrandFont.font(17)
    color: TavroTheme.coolSupport

    WavyUnderline {
        x: 0
        y: emphasis.height - height + 4
        width: emphasis.implicitWidth
        height: 4
        color: TavroTheme.withOpacity(TavroTheme.brandDeep, 0.72)
        lineWidth: 1.2
    }
}
