#include <benchmark/benchmark.h>

#include <QCoreApplication>

// Benchmarks that drive players or sinks need an application object on the
// main thread; plain ones ignore it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
