#pragma once

// Cases that need an ordinary user's limits, run from a suite that runs as root: root reads and
// writes regardless of file modes, so such a case hands its files to the unprivileged account
// "nobody" and does its step in a child process that runs as that account.

#include <QString>

#include <functional>

namespace TestUser {

// Whether the suite runs as root.
bool isRoot();

// Gives path (and, for a folder, everything in it) to the unprivileged account. False with the
// reason in *error when that fails or there is no such account.
bool giveToOrdinaryUser(const QString& path, QString* error);

// Runs step in a child process as the unprivileged account and returns the text step returned.
// False with the reason in *error when the child could not become that user or did not finish.
bool runAsOrdinaryUser(const std::function<QString()>& step, QString* result, QString* error);

}  // namespace TestUser
