#pragma once

class DatabaseJob;

// How the window's thread spends the time a database job takes. Without one installed the
// caller just blocks until the job ends.
class DatabaseWait {
public:
    virtual ~DatabaseWait() = default;

    // Returns once the job has ended (true), or when the user gave up a connection attempt
    // (false; only a job of kind Connect may be given up).
    virtual bool Wait(DatabaseJob& job) = 0;

    // The one installed for the window's thread; null for none.
    static DatabaseWait* Installed() noexcept;
    static void Install(DatabaseWait* wait) noexcept;
};
