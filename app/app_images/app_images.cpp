/*
 * Registers the app_images resource collection with Qt's resource system at run time.
 */
#include "app/app_images/app_images.h"

#include <QtGlobal>

void InitAppImagesResources() { Q_INIT_RESOURCE(app_images); }
