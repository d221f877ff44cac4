/*
 * Draws each number from Qt's global generator, seeded by Qt itself.
 */
#include "sync/random_source.h"

#include <QRandomGenerator>

namespace talmir::sync {

RandomSource systemRandom()
{
    return [] { return QRandomGenerator::global()->generateDouble(); };
}

} // namespace talmir::sync
