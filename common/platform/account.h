// Home folders from the account database (the password file and whatever
// else the system's name service lists).
//
// A record is read into a buffer that grows until it fits, so a long record
// (a long comment field, say) is read like a short one. Any thread.
#ifndef COMMON_PLATFORM_ACCOUNT_H_
#define COMMON_PLATFORM_ACCOUNT_H_

#include <sys/types.h>

#include <string>

namespace VKX {

// The home folder of the account with that user id, as its record's bytes.
// False when there is no such account, its record names no home folder or
// the lookup fails.
bool vk_account_home(uid_t uid, std::string* home);
// The same for the account of that name (a C string).
bool vk_account_home_by_name(const char* name, std::string* home);

}  // namespace VKX

#endif  // COMMON_PLATFORM_ACCOUNT_H_
