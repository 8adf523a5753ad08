import QtQuick
import Tavro

// A legend entry of the month bar: an 8-point mark in the style of the bar part, then its text.
Row {
    id: label

    enum MarkStyle { Used, Included, AddOn }

    property int markStyle: StatisticsLegendLabel.Used
    property string text

    spacing: 6

    TavroShape {
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        fillColor: label.markStyle === StatisticsLegendLabel.Used
                   ? TavroTheme.withOpacity(TavroTheme.brandDeep, 0.72)
                   : label.markStyle === StatisticsLegendLabel.Included ? TavroTheme.lightProgressTrack
                                                                        : "transparent"
        strokeColor: label.markStyle === StatisticsLegendLabel.Used
                     ? "transparent"
                     : label.markStyle === StatisticsLegendLabel.Included
                       ? (TavroTheme.dark ? TavroTheme.darkHairline : TavroTheme.lightHairline)
                       : TavroTheme.withOpacity(TavroTheme.primaryAccent, 0.68)
        strokeWidth: label.markStyle === StatisticsLegendLabel.AddOn ? 1.2 : 1
    }
    TavroLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        font: AppBrandFont.font(14)
        color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.62)
    }
}
