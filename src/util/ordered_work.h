// Running a list of independent jobs a few at a time while keeping the
// meaning of doing them one by one.
#pragma once

#include <cstddef>
#include <functional>

namespace oxtel::util {

// Calls `work(i)` for the indices 0 .. count-1, at most `limit` calls at a
// time (on the calling thread and up to limit-1 helper threads), starting
// the indices in increasing order. `work` returns false to report a failure
// at its index: from then on no higher index is started, while every lower
// index has already started and runs to its end, because one of them may
// fail too. So the lowest failing index, and everything before it, are the
// same as when the calls run one after another; calls above it either did
// not run or are to be ignored.
//
// Returns once every started call has returned. An exception thrown by
// `work` stops further starts and is rethrown here. `work` must be safe to
// call from several threads at once; calls never share an index.
void RunInOrder(std::size_t count, std::size_t limit, const std::function<bool(std::size_t)>& work);

}  // namespace oxtel::util
