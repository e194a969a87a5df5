// How a caller ends a writer's wait for the table's writer lock.
#pragma once

#include <functional>

namespace zeth::table {

// Asked between attempts while another writer holds the lock; true ends the
// wait with nothing written. An empty function waits until the lock is free.
using StopWaiting = std::function<bool()>;

}  // namespace zeth::table
