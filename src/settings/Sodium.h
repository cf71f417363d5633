#pragma once

namespace Sodium {

// Initialises libsodium once for the process; throws std::runtime_error when it can't be.
void Require();

}  // namespace Sodium
