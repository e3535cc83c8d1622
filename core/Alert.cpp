/*
 * Builds a one-button notice from two texts, leaving the other fields at their defaults.
 */
#include "core/Alert.h"

#include "platform/LogicOnly.h"

AlertRequest AlertRequest::notice(const QString &message, const QString &informative)
{
    AlertRequest request;
    request.messageText = message;
    request.informativeText = informative;
    request.buttons = {QStringLiteral("好的")};
    return request;
}
