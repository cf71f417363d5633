#include "Sodium.h"

#include <sodium.h>

#include <stdexcept>

void Sodium::Require()
{
    // sodium_init() may be called again and from any thread; the static only saves the calls.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}
