/*
 * Records which owner tracks which object in two maps, one for each direction, under a single
 * mutex. Adding looks the object up first and then writes both maps; removing starts from the
 * owner, whose record names the object entry to drop. A failed check is reported as fatal while
 * the mutex is still held.
 */
#include "common/text/shared_pointer_registry.h"

#include "common/report/report.h"
#include "common/text/hash.h"
#include "common/threads/global_static.h"
#include "common/threads/mutex.h"

namespace VKX {
namespace privt {

// The object a shared-pointer object tracks.
struct Data {
  const volatile void* pointer;
};

class KnownPointers {
 public:
  // Guards both maps, so that no other thread sees one changed without the other.
  Mutex mutex;
  Hash<const void*, Data> dPointers;                  // owner -> tracked object
  Hash<const volatile void*, const void*> dataPointers;  // tracked object -> owner
};

}  // namespace privt

VK_GLOBAL_STATIC(privt::KnownPointers, knownPointers)

namespace privt {

void internalSafetyCheckAdd(const void* owner, const volatile void* object) {
  KnownPointers* known = knownPointers();
  if (known == nullptr) return;  // process exit
  known->mutex.lock();
  if (!known->dataPointers.isEmpty()) {
    auto it = known->dataPointers.constFind(object);
    // The owner found is not compared with the new one: adding the same pair twice is fatal too.
    if (it != known->dataPointers.end()) {
      Report(__FILE__, 125, "void VKX::privt::internalSafetyCheckAdd(const void *, const volatile void *)")
          .fatal("SharedPointer: internal self-check failed: pointer %p was already tracked by another "
                 "SharedPointer object %p",
                 const_cast<const void*>(object), it.value());
    }
  }
  known->dPointers.insert(owner, Data{object});
  known->dataPointers.insert(object, owner);
  known->mutex.unlock();
}

void internalSafetyCheckRemove(const void* owner) {
  KnownPointers* known = knownPointers();
  if (known == nullptr) return;  // process exit
  known->mutex.lock();
  auto it = known->dPointers.find(owner);
  if (it == known->dPointers.end()) {
    Report(__FILE__, 151, "void VKX::privt::internalSafetyCheckRemove(const void *)")
        .fatal("SharedPointer: internal self-check inconsistency: pointer %p was not tracked. To use "
               "VKX_SHAREDPOINTER_TRACK_POINTERS, you have to enable it throughout in your code.",
               owner);
  }
  // Reads the object through the iterator, so it must run before erase() invalidates it.
  known->dataPointers.remove(it.value().pointer);
  known->dPointers.erase(it);
  known->mutex.unlock();
}

}  // namespace privt
}  // namespace VKX
