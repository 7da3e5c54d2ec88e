#ifndef ORVANE_API_TEARDOWN_H
#define ORVANE_API_TEARDOWN_H

#include <functional>

// Work that must not run on the thread asking for it: an object stopped or
// a login logged out from inside one of the library's application
// callbacks is torn down here once that callback has returned, never by
// joining or waiting on the calling thread. One library thread runs the
// jobs in order; it starts with the first job and ends when none is left.
class CTeardown
{
public:
    static void post(std::function<void()> job);
    // Returns once every posted job has run and the thread has ended; on
    // the teardown thread itself it returns at once.
    static void drain();
};

#endif
