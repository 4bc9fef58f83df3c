#pragma once

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <memory>

// Shared by the QML tests, one of which must not link the library: header only.
namespace QmlTestSupport {

// Players choose automatically among the test plug-ins, where the test
// output stands first; only the automatic choice reaches it.
inline void useTestSinkPlugins()
{
    qputenv("AUREN_AUDIO_SINK_PLUGIN_DIR", qgetenv("AUREN_TEST_PLUGIN_DIR") + "/AurenMediaBackend/AudioSink");
    qputenv("AUREN_AUDIO_SINK", "aurentestaudiosink");
}

struct Created
{
    std::unique_ptr<QObject> object; // null when the document was refused
    QString errors;
};

// A document importing the module, then `body`.
inline Created create(QQmlEngine &engine, const QByteArray &body)
{
    QQmlComponent component(&engine);
    component.setData("import org.orvik.aurenmediabackend\n" + body, QUrl(QStringLiteral("qrc:/test.qml")));
    if (component.isError())
        return {nullptr, component.errorString()};
    return {std::unique_ptr<QObject>(component.create()), component.errorString()};
}

} // namespace QmlTestSupport
