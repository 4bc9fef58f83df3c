import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import org.orvik.aurenmediabackend
import AurenQmlPlayer

ApplicationWindow {
    id: window
    width: 720
    height: 560
    visible: true
    title: "Auren QML Player"

    // Read by the program's --screenshot option.
    readonly property bool readyForScreenshot: player.playbackState === AurenPlayer.PlayingState
        && player.position.milliseconds > 1500 && spectrum.frames > 10

    // The radio title as it is heard (not as its block arrives, seconds
    // ahead), else the track's own tags.
    readonly property string nowPlaying: {
        const tags = player.metaData
        if (player.nowPlaying.streamTitle.length > 0)
            return player.nowPlaying.streamTitle
        if (tags.artist.length > 0 && tags.title.length > 0)
            return tags.artist + " \u2013 " + tags.title
        return tags.title
    }

    function playSource(text) {
        if (text.length === 0)
            return
        player.source = text
        player.play()
        for (let i = 0; i < recent.count; ++i) {
            if (recent.get(i).url === text) {
                recent.remove(i)
                break
            }
        }
        recent.insert(0, { url: text })
        if (recent.count > 8)
            recent.remove(8)
    }

    function stateText(state) {
        switch (state) {
        case AurenPlayer.PlayingState: return "Playing"
        case AurenPlayer.PausedState: return "Paused"
        default: return "Stopped"
        }
    }

    function statusText(status) {
        const names = ["No media", "Loading", "Loaded", "Buffering", "Stalled", "Buffered", "End of media",
                       "Invalid media"]
        return names[status] ?? ""
    }

    AurenPlayer {
        id: player
    }

    SpectrumBars {
        id: spectrum
        property int frames: 0
        player: player
        onLevelsChanged: ++frames
    }

    AurenCdTocReader {
        id: cdReader
        property string message: ""
        onTocReady: (toc) => {
            cdTracks.clear()
            for (const track of toc.tracks) {
                if (track.audio)
                    cdTracks.append({ number: track.number, url: track.url.toString(),
                                      length: track.duration.formatted() })
            }
            message = cdTracks.count + " audio tracks"
        }
        onFailed: (errorMessage) => message = errorMessage
    }

    ListModel { id: recent }
    ListModel { id: cdTracks }

    Component.onCompleted: {
        if (initialSource.toString().length > 0)
            playSource(initialSource.toString())
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: sourceField
                Layout.fillWidth: true
                placeholderText: "File, http(s) radio or audiocd: URL"
                text: player.source.toString()
                onAccepted: window.playSource(text)
            }
            ComboBox {
                id: recentBox
                Layout.preferredWidth: 160
                model: recent
                textRole: "url"
                displayText: "Recent"
                onActivated: (index) => window.playSource(recent.get(index).url)
            }
        }

        RowLayout {
            Button { text: "Play"; onClicked: sourceField.text === player.source.toString() ? player.play() : window.playSource(sourceField.text) }
            Button { text: "Pause"; onClicked: player.pause() }
            Button { text: "Stop"; onClicked: player.stop() }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: window.stateText(player.playbackState) + " · " + window.statusText(player.status)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label { text: player.position.formatted() }
            Slider {
                id: seek
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, player.duration.milliseconds)
                enabled: player.seekable
                value: pressed ? value : player.position.milliseconds
                onMoved: player.position = { milliseconds: value }
            }
            Label { text: player.duration.formatted() }
        }

        RowLayout {
            Label { text: "Volume" }
            Slider {
                Layout.preferredWidth: 200
                from: 0
                to: 1
                value: player.audioOutput.volume
                onMoved: player.audioOutput.volume = value
            }
            CheckBox {
                text: "Mute"
                checked: player.audioOutput.muted
                onToggled: player.audioOutput.muted = checked
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: window.nowPlaying.length > 0 ? "Now playing: " + window.nowPlaying : ""
            }
        }

        Label {
            Layout.fillWidth: true
            visible: player.error !== AurenPlayer.NoError
            color: "firebrick"
            wrapMode: Text.Wrap
            text: player.errorString
        }

        Row {
            id: bars
            Layout.fillWidth: true
            Layout.preferredHeight: 140
            spacing: 3
            Repeater {
                model: spectrum.levels
                Rectangle {
                    required property real modelData
                    width: (bars.width - bars.spacing * 23) / 24
                    height: Math.max(2, modelData * bars.height)
                    y: bars.height - height
                    color: Qt.hsla(0.55 - 0.55 * modelData, 0.7, 0.5, 1)
                }
            }
        }

        RowLayout {
            Button { text: "Read CD"; onClicked: cdReader.requestToc() }
            Label { text: cdReader.message }
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: cdTracks
            delegate: ItemDelegate {
                required property int number
                required property string url
                required property string length
                width: ListView.view.width
                text: "Track " + number + "  " + length
                onClicked: window.playSource(url)
            }
        }
    }
}
