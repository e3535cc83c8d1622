/*
 * Picks the store for the user's choices: defaults if set, otherwise settings, which must then not
 * be null.
 */
#include "core/Services.h"

#include "platform/LogicOnly.h"

UserDefaults Services::choices() const
{
    return defaults ? *defaults : UserDefaults(*settings);
}
