#pragma once

class DatabaseJob;

// How the window's thread spends the time a database job takes; given to the connection that
// runs the jobs (TADOConnection::SetWait). Without one the caller just blocks until the job ends.
class DatabaseWait {
public:
    virtual ~DatabaseWait() = default;

    // Returns once the job has ended (true), or when the user gave up a connection attempt
    // (false; only a job of kind Connect may be given up).
    virtual bool Wait(DatabaseJob& job) = 0;
};
