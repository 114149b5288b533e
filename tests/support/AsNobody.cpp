#include "tests/support/AsNobody.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int NOT_NOBODY = 100;

} // namespace

int RunAsNobodyOnUnreadableFile(const std::filesystem::path& folder,
                                const std::filesystem::path& file, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (child == 0) {
        if (chown(folder.c_str(), NOBODY, NOBODY) != 0 ||
            chown(file.c_str(), NOBODY, NOBODY) != 0 || chmod(file.c_str(), 0) != 0 ||
            setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(NOT_NOBODY);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child as nobody did not exit";
        return -1;
    }
    return WEXITSTATUS(status) == NOT_NOBODY ? -1 : WEXITSTATUS(status);
}
