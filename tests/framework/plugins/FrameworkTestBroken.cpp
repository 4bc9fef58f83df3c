#include "framework/OrvikPluginFactory.h"

// Refers to a data symbol that no library defines: its metadata reads fine,
// but the dynamic loader rejects the file, as it would a plug-in built
// against another version of the core.
extern int auren_framework_test_missing_symbol;

class FrameworkTestBroken : public QObject
{
    Q_OBJECT

public:
    explicit FrameworkTestBroken(QObject *parent)
        : QObject(parent)
    {
        setProperty("missing", auren_framework_test_missing_symbol);
    }
};

ORVIK_PLUGIN_FACTORY_WITH_JSON(frameworktestbroken_factory, "frameworktestbroken.json",
                               registerPlugin<FrameworkTestBroken>();)

#include "FrameworkTestBroken.moc"
