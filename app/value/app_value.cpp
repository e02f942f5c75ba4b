/*
 * Registers the compiled-in value resources, outside any namespace as Q_INIT_RESOURCE requires.
 */
#include "app/value/app_value.h"

#include <QtGlobal>

void InitAppValueResources() { Q_INIT_RESOURCE(value); }
