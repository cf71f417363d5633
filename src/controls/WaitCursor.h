#pragma once

// The wait cursor over every window of the program for as long as it lives: one for the whole
// of each database command. Nests; the error report comes after it is gone.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
