#pragma once

#include <QString>

namespace talmir::test {

// A program built by this tree (talmir-pos, hka-sidecar, the simulators).
inline QString builtProgram(const QString& name)
{
#ifdef Q_OS_WIN
    return QStringLiteral(TALMIR_BIN_DIR) + QLatin1Char('/') + name + QStringLiteral(".exe");
#else
    return QStringLiteral(TALMIR_BIN_DIR) + QLatin1Char('/') + name;
#endif
}

// A file of the source tree, for fixtures kept beside the tests.
inline QString sourceFile(const QString& relative)
{
    return QStringLiteral(TALMIR_SOURCE_DIR) + QLatin1Char('/') + relative;
}

} // namespace talmir::test
