#pragma once

#include <filesystem>
#include <functional>

// Root reads every file, so a test of a file that cannot be read runs its side as another user.
// Runs body in a child process as "nobody" (user and group 65534), which the child first makes the
// owner of folder and file, with no permission at all on file. The result is what body returns
// (its fault bits, 0 to 99), or -1 when the child could not become nobody (the test then skips).
int RunAsNobodyOnUnreadableFile(const std::filesystem::path& folder,
                                const std::filesystem::path& file,
                                const std::function<int()>& body);
