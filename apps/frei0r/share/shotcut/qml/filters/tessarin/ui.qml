// The panel of tessarin.so in Shotcut. Parameters by index (0 to 8, fixed).
// Each slider stores value / maximum and the plug-in takes stored x
// maximum, so every integer comes back; the spin box shows the stored value
// rounded, never truncated, so opening the panel changes nothing. The frame
// rate is the project's, set whenever the panel opens.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    property bool blockUpdate: true
    property var sliders: [cellsSlider, lineSlider, evennessSlider, intervalSlider, seedSlider]

    function store(slider) {
        if (!blockUpdate)
            filter.set(slider.param, Math.round(slider.value) / slider.maximumValue);
    }

    function setControls() {
        blockUpdate = true;
        for (var i = 0; i < sliders.length; ++i)
            sliders[i].value = Math.round(filter.getDouble(sliders[i].param) * sliders[i].maximumValue);
        bordersCheckBox.checked = filter.get('7') === '1';
        gridCheckBox.checked = filter.get('8') === '1';
        blockUpdate = false;
    }

    // Frame rate (position x 100 fps) in full, as text: MLT writes a number
    // with six digits only.
    function frameRate() {
        return (profile.fps / 100).toString();
    }

    width: 400
    height: 230
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < sliders.length; ++i)
                filter.set(sliders[i].param, sliders[i].defaultValue / sliders[i].maximumValue);
            filter.set('7', 0);
            filter.set('8', 0);
            filter.savePreset(preset.parameters);
        }
        // Seconds, as MLT passes them.
        if (filter.get('1') !== '0')
            filter.set('1', 0);
        if (filter.get('0') !== frameRate())
            filter.set('0', frameRate());
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            Layout.columnSpan: 2
            parameters: ['2', '3', '4', '5', '6', '7', '8']
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Cells')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: cellsSlider

            property string param: '2'
            property int defaultValue: 2000

            minimumValue: 1
            maximumValue: 20000
            stepSize: 1
            onValueChanged: store(cellsSlider)
        }

        Shotcut.UndoButton {
            onClicked: cellsSlider.value = cellsSlider.defaultValue
        }

        Label {
            text: qsTr('Outline grey level')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: lineSlider

            property string param: '3'
            property int defaultValue: 0

            minimumValue: 0
            maximumValue: 255
            stepSize: 1
            onValueChanged: store(lineSlider)
        }

        Shotcut.UndoButton {
            onClicked: lineSlider.value = lineSlider.defaultValue
        }

        Label {
            text: qsTr('Evenness')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: evennessSlider

            property string param: '4'
            property int defaultValue: 50

            minimumValue: 0
            maximumValue: 100
            stepSize: 1
            suffix: ' %'
            onValueChanged: store(evennessSlider)
        }

        Shotcut.UndoButton {
            onClicked: evennessSlider.value = evennessSlider.defaultValue
        }

        Label {
            text: qsTr('Update interval')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: intervalSlider

            property string param: '5'
            property int defaultValue: 1

            minimumValue: 0
            maximumValue: 600
            stepSize: 1
            suffix: qsTr(' frames')
            onValueChanged: store(intervalSlider)
        }

        Shotcut.UndoButton {
            onClicked: intervalSlider.value = intervalSlider.defaultValue
        }

        Label {
            text: qsTr('Random seed')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: seedSlider

            property string param: '6'
            property int defaultValue: 0

            minimumValue: 0
            maximumValue: 65535
            stepSize: 1
            onValueChanged: store(seedSlider)
        }

        Shotcut.UndoButton {
            onClicked: seedSlider.value = seedSlider.defaultValue
        }

        Item {
            width: 1
        }

        CheckBox {
            id: bordersCheckBox

            text: qsTr('Outlines')
            Layout.columnSpan: 2
            onClicked: filter.set('7', checked ? 1 : 0)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: gridCheckBox

            text: qsTr('Grid layout (staggered grid instead of random sites)')
            Layout.columnSpan: 2
            onClicked: filter.set('8', checked ? 1 : 0)
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        target: filter
    }
}
