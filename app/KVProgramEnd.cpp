/*
 * Chooses between returning normally and exiting on the spot.
 */
#include "KVProgramEnd.h"

#include "KVImageLoader.h"

#include <cstdio>
#include <cstdlib>

int endProgram(int status)
{
    if (KVImageLoader::decodesInFlight() > 0) {
        // _Exit need not flush stdio itself.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
