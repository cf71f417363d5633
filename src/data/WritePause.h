#pragma once

#include <functional>

// A point in every update and delete, on the database thread, between the locking read of the
// row and the statement that writes it. Nothing waits there in the program; a test holds a write
// there to look at its locks from a second connection.
namespace WritePause {

// `hold` runs at that point in every write until it is set again; empty: nothing runs.
void Set(std::function<void()> hold);
void Reached();

}  // namespace WritePause
