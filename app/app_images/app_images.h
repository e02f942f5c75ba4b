// The main window's images under ":/app_images/". They live in a static
// library, so a program calls InitAppImagesResources() once before use.
#ifndef APP_APP_IMAGES_APP_IMAGES_H_
#define APP_APP_IMAGES_APP_IMAGES_H_

void InitAppImagesResources();

#endif  // APP_APP_IMAGES_APP_IMAGES_H_
