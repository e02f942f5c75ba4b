// Test-only: functions run in a forked child, so that what they change for
// their process (resource limits, mounts) stays there. The calling test
// thread waits for the child, at most 60 s.
//
// RunInPrivateMountNamespace makes the child the only process in a user and
// mount namespace of its own (its ids mapped to themselves, mounts private),
// so that it may mount and bind-mount; the mounts end with the child and
// nothing is shared back.
#ifndef TESTING_CHILD_PROCESS_FORKED_CHILD_H_
#define TESTING_CHILD_PROCESS_FORKED_CHILD_H_

#include <functional>
#include <string>

namespace testing_child {

// The text body returns in the child; "child failed" when the child did not
// start or end, or could not hand the text back.
std::string TextFromChild(const std::function<std::string()>& body);

// The status of a child that found no namespace (and what body returns when
// a mount it needs is refused): the test skips.
constexpr int kNoNamespace = 77;

// The child's exit status: body's result, kNoNamespace where no namespace
// can be made, -1 when the child did not start or end.
int RunInPrivateMountNamespace(const std::function<int()>& body);

// In such a child: `contents` written to `scratch` and bind-mounted over
// `target`, which must exist. False when either step fails.
bool BindFileOver(const std::string& target, const std::string& contents, const std::string& scratch);

// /etc/passwd with the record of `uid` (added when it has none, named
// `name`) replaced by one of that name with home folder `home` and a comment
// field of `commentBytes` bytes: the account file to bind over it.
std::string PasswdWithRecord(unsigned uid, const std::string& name, const std::string& home, size_t commentBytes);

}  // namespace testing_child

#endif  // TESTING_CHILD_PROCESS_FORKED_CHILD_H_
