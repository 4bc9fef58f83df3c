/*
 * Checks how plug-ins are found and turned into objects, using real plug-in files below the
 * directory that AUREN_TEST_PLUGIN_DIR names. findPlugins() lists the metadata, findById() picks
 * one entry, and instantiate() returns either an object or an error text. The library paths belong
 * to the whole process, so the tests that change them save and restore them.
 */
#include "framework/OrvikPluginFactory.h"
#include "framework/OrvikPluginMetaData.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Serves both as the subdirectory of the test plug-ins and as the relative name that findPlugins()
// looks for below each library path.
const QString kNamespace = u"AurenFrameworkTest"_s;

QString testPluginDir()
{
    return qEnvironmentVariable("AUREN_TEST_PLUGIN_DIR") + u'/' + kNamespace;
}

// Gives invalid metadata when no id matches, which the "invalid metadata" row relies on.
OrvikPluginMetaData findById(const QList<OrvikPluginMetaData> &list, const QString &id)
{
    for (const OrvikPluginMetaData &md : list) {
        if (md.pluginId() == id)
            return md;
    }
    return {};
}

} // namespace

class TestOrvikPlugins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A missing directory yields an empty list from findPlugins(), so it is reported here by
        // its path before the tests fail on counts.
        QVERIFY2(QFile::exists(testPluginDir()), qPrintable(testPluginDir()));
    }

    // Discovery and loading are quiet, failures included: they come back as
    // results, not as log lines.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(u".*"_s));
    }

    void findPlugins_absoluteDirectory_yieldsIdsFilesAndPriorities()
    {
        const auto plugins = OrvikPluginMetaData::findPlugins(testPluginDir());
        // The broken plug-in is listed as well, since finding it takes its metadata and not a
        // successful load.
        QCOMPARE(plugins.size(), 2);
        QCOMPARE(plugins.at(0).pluginId(), u"frameworktestbroken"_s);
        QCOMPARE(plugins.at(1).pluginId(), u"frameworktestgood"_s);

        const OrvikPluginMetaData good = plugins.at(1);
        QVERIFY(good.isValid());
        QCOMPARE(good.fileName(), testPluginDir() + u"/frameworktestgood.so"_s);
        QCOMPARE(good.value(u"Priority", 0), 10);
        QCOMPARE(good.rawData().value("OrvikPlugin"_L1).toObject().value("Name"_L1).toString(),
                 u"Framework Test Timer"_s);
        QCOMPARE(plugins.at(0).value(u"Priority", 0), 0);
        // Asking twice with different defaults shows that the plug-in has no priority of its own:
        // each time the default comes back.
        QCOMPARE(plugins.at(0).value(u"Priority", -7), -7);
    }

    void findPlugins_relativeNamespace_searchesLibraryPaths()
    {
        // Nothing may be found before the path is added, or the search below would prove nothing.
        QVERIFY(OrvikPluginMetaData::findPlugins(kNamespace).isEmpty());
        const QStringList saved = QCoreApplication::libraryPaths();
        QCoreApplication::addLibraryPath(qEnvironmentVariable("AUREN_TEST_PLUGIN_DIR"));
        const auto plugins = OrvikPluginMetaData::findPlugins(kNamespace);
        // Restored before the comparisons, because a failing QCOMPARE returns from the test at
        // once.
        QCoreApplication::setLibraryPaths(saved);
        QCOMPARE(plugins.size(), 2);
        QCOMPARE(plugins.at(1).fileName(), testPluginDir() + u"/frameworktestgood.so"_s);
    }

    void findPlugins_sameIdInTwoPaths_firstPathWins()
    {
        QTemporaryDir first, second;
        QVERIFY(first.isValid() && second.isValid());
        for (const QTemporaryDir *root : {&first, &second}) {
            QVERIFY(QDir(root->path()).mkpath(kNamespace));
            QVERIFY(QFile::copy(testPluginDir() + u"/frameworktestgood.so"_s,
                                root->path() + u'/' + kNamespace + u"/frameworktestgood.so"_s));
        }
        const QStringList saved = QCoreApplication::libraryPaths();
        // The paths are replaced, not added to, so the two copies are the candidates and their
        // order decides: the one in first must win.
        QCoreApplication::setLibraryPaths({first.path(), second.path()});
        const auto plugins = OrvikPluginMetaData::findPlugins(kNamespace);
        QCoreApplication::setLibraryPaths(saved);
        QCOMPARE(plugins.size(), 1);
        QCOMPARE(plugins.at(0).fileName(), first.path() + u'/' + kNamespace + u"/frameworktestgood.so"_s);
    }

    void findPlugins_skipsFilesThatAreNoFactoryPlugins()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile text(dir.filePath(u"notaplugin.so"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain text with a library suffix\n");
        text.close();
        // A real library without plug-in metadata.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), dir.filePath(u"executable.so"_s)));
        // The copy's new name shows that the id comes from the file name: it is expected as
        // "copy", not "frameworktestgood".
        QVERIFY(QFile::copy(testPluginDir() + u"/frameworktestgood.so"_s, dir.filePath(u"copy.so"_s)));

        const auto plugins = OrvikPluginMetaData::findPlugins(dir.path());
        QCOMPARE(plugins.size(), 1);
        QCOMPARE(plugins.at(0).pluginId(), u"copy"_s);
        QVERIFY(!OrvikPluginMetaData(dir.filePath(u"notaplugin.so"_s)).isValid());
        // A directory that does not exist gives an empty list, and no warning, which init() would
        // turn into a failure.
        QVERIFY(OrvikPluginMetaData::findPlugins(dir.filePath(u"missing"_s)).isEmpty());
    }

    void instantiate_matchingType_givesParentlessObjectOfTheRegisteredClass()
    {
        const auto md = findById(OrvikPluginMetaData::findPlugins(testPluginDir()), u"frameworktestgood"_s);
        auto timer = OrvikPluginFactory::instantiate<QTimer>(md);
        QVERIFY2(timer, qPrintable(timer.errorText));
        QVERIFY(timer.errorText.isEmpty());
        QCOMPARE(timer.plugin->metaObject()->className(), "FrameworkTestTimer");
        QCOMPARE(timer.plugin->parent(), nullptr);

        // Asking by the base type QObject still gives the registered class, and a new object, not
        // the one that timer already holds.
        auto object = OrvikPluginFactory::instantiate<QObject>(md);
        QVERIFY(object);
        QVERIFY(object.plugin.get() != timer.plugin.get());
        QVERIFY(qobject_cast<QTimer *>(object.plugin.get()));
    }

    void instantiate_failures_giveErrorText_data()
    {
        QTest::addColumn<QString>("pluginId");
        QTest::addColumn<QString>("expectedPart");
        QTest::newRow("unrelated type") << u"frameworktestgood"_s << u"does not provide an object of type QThread"_s;
        QTest::newRow("unloadable file") << u"frameworktestbroken"_s << u"auren_framework_test_missing_symbol"_s;
        // The empty id matches no plug-in, so instantiate() is handed invalid metadata.
        QTest::newRow("invalid metadata") << QString() << u"Invalid plugin metadata"_s;
    }

    void instantiate_failures_giveErrorText()
    {
        QFETCH(QString, pluginId);
        QFETCH(QString, expectedPart);
        const auto md = findById(OrvikPluginMetaData::findPlugins(testPluginDir()), pluginId);
        // The broken plug-in passes as valid here, so its error has to come from loading the file.
        QCOMPARE(md.isValid(), !pluginId.isEmpty());
        // All rows ask for a QThread. The good plug-in loads but offers a timer, while the broken
        // one fails earlier, with the loader's message that names the symbol.
        const auto result = OrvikPluginFactory::instantiate<QThread>(md);
        QVERIFY(!result);
        QVERIFY2(result.errorText.contains(expectedPart), qPrintable(result.errorText));
    }
};

QTEST_GUILESS_MAIN(TestOrvikPlugins)
#include "tst_orvikplugins.moc"
