#include "framework/OrvikPluginFactory.h"

#include <QTimer>

// A plug-in class with a Qt base, so that the test can ask for it by a base
// type (QTimer, QObject) and by an unrelated one.
class FrameworkTestTimer : public QTimer
{
    Q_OBJECT

public:
    explicit FrameworkTestTimer(QObject *parent)
        : QTimer(parent)
    {
    }
};

ORVIK_PLUGIN_FACTORY_WITH_JSON(frameworktestgood_factory, "frameworktestgood.json",
                               registerPlugin<FrameworkTestTimer>();)

#include "FrameworkTestTimer.moc"
