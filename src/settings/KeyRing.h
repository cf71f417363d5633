#pragma once

#include <QString>

#include <cstddef>

// The login key in the desktop's keyring: the default collection of the session's Secret
// Service (GNOME Keyring, KWallet), through libsecret. Nothing here ever asks the user to unlock
// anything: a keyring that is locked counts as one that can't be used.
namespace KeyRing {

// Why the session's keyring can't hold the key, in the user's words; empty when it can. Probed
// once a run: a session bus, the service, its default collection unlocked, and a read of the key
// that it answers. A read or store that fails later makes it unusable for the rest of the run.
QString Problem();

// Makes the keyring unusable for the rest of the run, for that reason (in the user's words).
void GiveUp(const QString& problem);

// Reads the key, size bytes, into key and returns true; false when the keyring holds none. Throws
// std::runtime_error, saying why in the user's words, when the keyring can't be used or holds
// something else than a key of that size under the key's name.
bool Read(unsigned char* key, std::size_t size);

// Stores the key there, in place of one there was. Throws std::runtime_error as Read() does.
void Store(const unsigned char* key, std::size_t size);

}  // namespace KeyRing
