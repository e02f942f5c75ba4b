// The shared-pointer safety registry: a debugging aid for shared ownership.
//
// A shared-pointer type built with VKX_SHAREDPOINTER_TRACK_POINTERS calls
// internalSafetyCheckAdd when one of its objects (`owner`, its sharing
// record) starts tracking `object`, and internalSafetyCheckRemove when it
// stops. Two owners claiming one object, or removing an owner that was never
// added, ends the process with a fatal report. Nothing in the library calls
// the hooks. Any thread; after the registry's exit clean-up both do nothing.
#ifndef COMMON_TEXT_SHARED_POINTER_REGISTRY_H_
#define COMMON_TEXT_SHARED_POINTER_REGISTRY_H_

namespace VKX {
namespace privt {

void internalSafetyCheckAdd(const void* owner, const volatile void* object);
void internalSafetyCheckRemove(const void* owner);

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_TEXT_SHARED_POINTER_REGISTRY_H_
