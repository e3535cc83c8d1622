#include "platform/FileAccess.h"

#include "platform/LogicOnly.h"

namespace FileAccess {

void adviseSequentialRead(int)
{
    // The unified buffer cache reads ahead on its own for a file read in order.
}

} // namespace FileAccess
