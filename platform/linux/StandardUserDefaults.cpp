// Off macOS the application's own choices are the QSettings file it is handed.
#include "platform/UserDefaults.h"

#include "platform/LogicOnly.h"

UserDefaults UserDefaults::standard(QSettings &elsewhere)
{
    return UserDefaults(elsewhere);
}
