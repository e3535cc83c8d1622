// A logic source that reaches a widget header: the guard must stop the build.
#include <QWidget>

#include "platform/LogicOnly.h"

int layeringProbe()
{
    return 0;
}
