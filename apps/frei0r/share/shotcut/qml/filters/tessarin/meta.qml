// Shotcut's entry for tessarin.so; the panel is ui.qml.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Voronoi Mosaic')
    keywords: qsTr('mosaic voronoi cells stained glass tessellation', 'search keywords for the Voronoi Mosaic video filter') + ' voronoi mosaic tessarin'
    mlt_service: 'frei0r.tessarin'
    objectName: 'tessarin'
    qml: 'ui.qml'
}
