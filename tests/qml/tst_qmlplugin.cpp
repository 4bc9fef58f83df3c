// The QML module in a process that does not link the library: importing it
// must load the extension plug-in from the import directory, the plug-in
// must bring the library in, and the library's registration must make the
// types usable. Built without the library on purpose.

#include "QmlTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTest>

#include <link.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;
using namespace QmlTestSupport;

namespace {

// The build tree's import directory, or an installed one the environment
// names (the relocated-install test runs this program against a moved prefix).
QString importDir()
{
    return qEnvironmentVariable("AUREN_TEST_QML_IMPORT_DIR", QStringLiteral(AUREN_TEST_QML_DIR));
}

QString moduleDir()
{
    return importDir() + u"/org/orvik/aurenmediabackend"_s;
}

// Where the library was loaded from; empty while it is not loaded.
QString loadedLibrary()
{
    QString path;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libAurenMediaBackend.so"))
                *static_cast<QString *>(data) = QString::fromLocal8Bit(info->dlpi_name);
            return 0;
        },
        &path);
    return path;
}

} // namespace

class TestQmlPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSinkPlugins(); }

    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    // First, while nothing has loaded the library.
    void import_loadsThePluginAndTheLibrary_andMakesAPlayer()
    {
        QVERIFY(loadedLibrary().isEmpty());
        QQmlEngine engine;
        engine.addImportPath(importDir());
        const Created player = create(engine, R"(AurenPlayer {
    readonly property bool automatic: audioOutput.backend === AurenAudioOutput.Auto
    readonly property bool stopped: playbackState === AurenPlayer.StoppedState
})");
        QVERIFY2(player.object, qPrintable(player.errors));
        const QString library = loadedLibrary();
        QVERIFY(!library.isEmpty());
        const QString expectedDir = qEnvironmentVariable("AUREN_TEST_EXPECTED_LIBRARY_DIR");
        if (!expectedDir.isEmpty())
            QCOMPARE(QFileInfo(library).canonicalPath(), QFileInfo(expectedDir).canonicalFilePath());
        QVERIFY(player.object->inherits("AurenPlayer"));
        QVERIFY(player.object->property("automatic").toBool());
        QVERIFY(player.object->property("stopped").toBool());
    }

    // A second engine, and one that does not know the import directory:
    // the library, loaded now, serves both.
    void import_inFurtherEngines_data()
    {
        QTest::addColumn<bool>("withImportDir");
        QTest::newRow("import directory") << true;
        QTest::newRow("no import directory") << false;
    }

    void import_inFurtherEngines()
    {
        QFETCH(bool, withImportDir);
        QQmlEngine engine;
        if (withImportDir)
            engine.addImportPath(importDir());
        const Created player = create(engine, "AurenPlayer {}");
        QVERIFY2(player.object, qPrintable(player.errors));
        const Created reader = create(engine, "AurenCdTocReader {}");
        QVERIFY2(reader.object, qPrintable(reader.errors));
        const Created output = create(engine, "AurenAudioOutput {}");
        QVERIFY(!output.object);
        QVERIFY2(output.errors.contains(u"Instances are created and owned by AurenPlayer"_s), qPrintable(output.errors));
    }

    void pluginLoader_givesOneInstanceWithTheModuleMetadata()
    {
        QPluginLoader first(moduleDir() + u"/libaurenmediabackendplugin.so"_s);
        QPluginLoader second(moduleDir() + u"/libaurenmediabackendplugin.so"_s);
        QObject *instance = first.instance();
        QVERIFY2(instance, qPrintable(first.errorString()));
        QCOMPARE(second.instance(), instance);
        QCOMPARE(first.instance(), instance);
        const QJsonObject metaData = first.metaData();
        QCOMPARE(metaData.value(u"IID"_s).toString(), u"org.qt-project.Qt.QQmlEngineExtensionInterface"_s);
        QCOMPARE(metaData.value(u"className"_s).toString(), u"AurenMediaBackendPlugin"_s);
        QCOMPARE(metaData.value(u"uri"_s).toArray(),
                 QJsonArray{u"org.orvik.aurenmediabackend"_s});
    }
};

QTEST_GUILESS_MAIN(TestQmlPlugin)
#include "tst_qmlplugin.moc"
