// A logic source that reaches a web-engine header: the guard must stop the build.
#include <QWebEngineProfile>

#include "platform/LogicOnly.h"

int layeringProbe()
{
    return 0;
}
