// Prints the executable file as the library finds it; the special-locations
// test starts this program through PATH from another folder.
#include <stdio.h>

#include "common/io/file.h"

int main() {
  const VKX::ByteArray path = VKX::File::getSpecialLocation(VKX::File::executableFile).getFullPathNameUtf8();
  printf("%s\n", path.constData());
  return 0;
}
